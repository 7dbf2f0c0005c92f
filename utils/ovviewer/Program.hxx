// The program's run as main makes it: start-up from the command line to a
// loaded scene in the viewer, the frame loop, and the end of the run. Tests
// run the same start-up and then drive the frames themselves.
//
//   ovviewer::ArgumentTable arguments(argc, argv);
//   ovviewer::Program program(arguments);
//   if (!program.start()) return 1;
//   return program.run();
#pragma once

#include <osg/ref_ptr>
#include <osgDB/DatabasePager>

#include <zentor/misc/ZTPath.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/util/JoinedDatabasePager.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

#include "Viewer.hxx"

namespace ovviewer {

class ArgumentTable;

class Program {
public:
    explicit Program(ArgumentTable& arguments);
    // Ends the pager's threads; then releases the reader options, the
    // material library, the viewer and the property root, in that order.
    ~Program();

    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Everything up to the frame loop: the data root and scenery path, the
    // property tree, the viewer with its renderer, cameras, manipulators,
    // handlers and pager, the materials, the reader options and the scene,
    // added to the viewer and seen from its home position. False when the
    // run must end with 1 (the cause is logged).
    bool start();
    // The frame loop until the viewer is done; the exit code.
    int run();

    Viewer* getViewer() const { return _viewer.get(); }
    ZTPropertyNode* getProperties() const { return _props.get(); }
    osgDB::DatabasePager* getDatabasePager() const { return _pager.get(); }
    zentor::ZTReaderWriterOptions* getReaderWriterOptions() const { return _options.get(); }
    const ZTPath& getDataRoot() const { return _dataRoot; }

private:
    // Cancels the pager and joins its threads when they were started.
    void stopPager();

    ArgumentTable& _arguments;
    ZTPath _dataRoot;
    ZTPath _sceneryPath;
    ZTSharedPtr<ZTPropertyNode> _props;
    osg::ref_ptr<Viewer> _viewer;
    osg::ref_ptr<zentor::JoinedDatabasePager> _pager;
    ZTSharedPtr<ZTMaterialLib> _materialLib;
    osg::ref_ptr<zentor::ZTReaderWriterOptions> _options;
    bool _pagerStopped = false;
};

} // namespace ovviewer
