// The GLSL program of effects: on its first application it checks whether
// linking succeeded and reports the link log, with the program's shader
// files, and each shader's compile log, with the shader file as location.
//
//   osg::ref_ptr<ZTProgram> program = new ZTProgram;
//   program->setEffectPath(effect->getFilePath());
//   program->addShader(shader);
#pragma once

#include <atomic>
#include <string>

#include <osg/Program>

#include <zentor/misc/ZTPath.hxx>

namespace osg {
class Shader;
}

namespace zentor {

class ZTProgram : public osg::Program {
public:
    enum CheckState { CheckPending = 0, CheckLinked = 1, CheckFailed = 2 };

    ZTProgram();
    ZTProgram(const ZTProgram& rhs, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);
    osg::Object* cloneType() const override { return new ZTProgram(); }
    osg::Object* clone(const osg::CopyOp& copyop) const override { return new ZTProgram(*this, copyop); }
    bool isSameKindAs(const osg::Object* obj) const override { return dynamic_cast<const ZTProgram*>(obj) != nullptr; }
    const char* libraryName() const override { return "zentor"; }
    const char* className() const override { return "ZTProgram"; }
    Type getType() const override { return PROGRAM; }

    void setEffectPath(const ZTPath& path) { _effectPath = path; }
    const ZTPath& getEffectPath() const { return _effectPath; }

    // 0 before the first check, 1 linked, 2 link failed.
    int getCheckState() const;

    void apply(osg::State& state) const override;

protected:
    ~ZTProgram() override;

private:
    ZTPath _effectPath;
    // Claimed by exactly one draw thread (0 -> checking), which stores the
    // result, so the reports are made once however many contexts apply
    // the program at the same time.
    mutable std::atomic<int> _checkState{CheckPending};
};

// Reads the whole file into the shader and sets its file name; false (and
// the shader unchanged) for a null shader or a file that does not open.
bool loadShaderFromFile(osg::Shader* shader, const std::string& fileName);

} // namespace zentor
