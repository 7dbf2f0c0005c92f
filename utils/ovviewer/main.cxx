// ovviewer: shows 3D models, scenery files or the whole earth in the
// windows and cameras of its configuration, optionally recording video.
#include "ArgumentTable.hxx"
#include "Program.hxx"

int main(int argc, char** argv)
{
    ovviewer::ArgumentTable arguments(argc, argv);
    ovviewer::Program program(arguments);
    if (!program.start()) return 1;
    return program.run();
}
