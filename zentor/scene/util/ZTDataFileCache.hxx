// osgDB::findDataFile with its answers remembered, for the look-ups a reader
// repeats for every node it builds (the whole-earth reader asks for the same
// optional coarse-level files each time a page is read again). Files are
// taken not to come or go while the program runs: an answer, found or not,
// is given again for the same name and search (the options' database paths,
// the registry's data file paths, the case rule and the working directory).
// With a find-file callback on the options or the registry every look-up
// goes to osgDB. At most kMaxRememberedFiles answers are kept; past that the
// memory starts afresh.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <osgDB/FileUtils>
#include <osgDB/Options>

namespace zentor {

constexpr std::size_t kMaxRememberedFiles = 65536;

std::string ztFindDataFile(const std::string& name, const osgDB::Options* options,
                           osgDB::CaseSensitivity caseSensitivity = osgDB::CASE_SENSITIVE);

// The look-ups of one read: what ztFindDataFile answers with the options and
// the case rule, for names looked for while the working directory and the
// search paths stay as they were when the search was made. The folders
// searched are listed when it is made (once a run, as ztFindDataFile lists
// them); a name that none of them can hold, by its first part or by its
// own name, is answered from those listings without a look-up. Every other
// name goes to ztFindDataFile. Not for use by two threads at once.
class ZTDataFileSearch {
public:
    explicit ZTDataFileSearch(const osgDB::Options* options,
                              osgDB::CaseSensitivity caseSensitivity = osgDB::CASE_SENSITIVE);
    ~ZTDataFileSearch();
    ZTDataFileSearch(const ZTDataFileSearch&) = delete;
    ZTDataFileSearch& operator=(const ZTDataFileSearch&) = delete;

    std::string find(const std::string& name) const;
    // True when the listings alone show that find() gives "" for every
    // name in the folder `folder` (one plain part, such as "LOD") or below
    // it whose own name is `simpleName` (a plain name without '/' or '\\'):
    // no place holds the folder or that own name. False when they cannot
    // tell.
    bool nowhereUnder(std::string_view folder, std::string_view simpleName) const;

    struct Place;

private:
    // Whether a place may hold a path whose first part is `firstPart` (none
    // when empty) or the own name `simple`.
    bool mayBeListed(std::string_view firstPart, std::string_view simple) const;

    const osgDB::Options* _options;
    osgDB::CaseSensitivity _caseSensitivity;
    std::string _cwd;
    std::vector<Place> _places;  // none: every name goes to ztFindDataFile
    mutable bool _firstPartKnown = false;
    mutable std::string _firstPart;
    mutable std::vector<bool> _firstPartLeadsNowhere;  // per place
};

// Forgets every remembered answer (for tests, and after files were added).
void ztForgetDataFiles();

} // namespace zentor
