/*
 * Applies a GLSL program as OSG does, checks once whether it linked, and loads shader sources from
 * disk. apply() lets the base class link first, then claims the check through the atomic state and
 * stores the outcome, so later applications do no more than read that state.
 */
#include <zentor/scene/material/ZTProgram.hxx>

#include <osg/Shader>
#include <osg/State>

#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/io/iostreams/ztstream.hxx>
#include <zentor/structure/exception.hxx>

namespace zentor {

namespace {
constexpr int CheckRunning = -1;
}

ZTProgram::ZTProgram() = default;

ZTProgram::ZTProgram(const ZTProgram& rhs, const osg::CopyOp& copyop)
    : osg::Program(rhs, copyop), _effectPath(rhs._effectPath)
{
}

ZTProgram::~ZTProgram() = default;

int ZTProgram::getCheckState() const
{
    // The running state is private to this file, so outsiders see it as still pending.
    int s = _checkState.load();
    return s == CheckRunning ? CheckPending : s;
}

void ZTProgram::apply(osg::State& state) const
{
    osg::Program::apply(state);
    if (_checkState.load() != CheckPending) return;
    int expected = CheckPending;
    if (!_checkState.compare_exchange_strong(expected, CheckRunning)) return;
    // OSG records the program object here after a successful link and clears it otherwise, so a
    // non-null pointer means linked.
    if (state.getLastAppliedProgramObject()) {
        _checkState.store(CheckLinked);
        return;
    }
    std::string infoLog;
    if (const PerContextProgram* pcp = getPCP(state)) pcp->getInfoLog(infoLog);
    if (!infoLog.empty()) {
        std::string files;
        for (unsigned i = 0; i < getNumShaders(); ++i) files += "\t" + getShader(i)->getFileName() + "\n";
        reportFailure(Error::BadData, Failure::ShaderEffect,
                      "Shader program errors: " + infoLog + "\n\nShader sources:\n" + files, _effectPath);
    }
    for (unsigned i = 0; i < getNumShaders(); ++i) {
        const osg::Shader* shader = getShader(i);
        const osg::Shader::PerContextShader* pcs = shader->getPCS(state);
        // Shaders without an object in this context, or compiled without error, have nothing to
        // report.
        if (!pcs || pcs->isCompiled()) continue;
        std::string log;
        pcs->getInfoLog(log);
        if (!log.empty())
            reportFailure(Error::BadData, Failure::ShaderEffect, "Shader source errors: " + log,
                          zt_location(shader->getFileName(), -1, -1));
    }
    _checkState.store(CheckFailed);
}

bool loadShaderFromFile(osg::Shader* shader, const std::string& fileName)
{
    if (!shader) return false;
    // Binary mode keeps the bytes and line ends as they are in the file.
    zt_ifstream in(ZTPath(fileName), std::ios_base::in | std::ios_base::binary);
    if (!in.is_open()) return false;
    std::string source = in.readAll();
    shader->setFileName(fileName);
    shader->setShaderSource(source);
    return true;
}

} // namespace zentor
