// The camera configuration over arbitrary viewer trees: the input is a
// list of (element, key, value) choices building window and camera
// elements. Reading never crashes, and it answers false only with one of
// its rejection messages logged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <osg/ref_ptr>

#include <zentor/debug/LogCallback.hxx>
#include <zentor/debug/logstream.hxx>
#include <zentor/props/props.hxx>

#include <utils/ovviewer/ArgumentTable.hxx>
#include <utils/ovviewer/Renderer.hxx>
#include <utils/ovviewer/Viewer.hxx>

namespace {

// Paths are relative to the window or camera element picked. Both kinds draw from this one table,
// so a window can also get camera keys. An input byte selects by remainder, so adding or removing
// an entry changes what stored inputs build.
const char* const kKeys[] = {
    "name", "display", "video", "geometry/x", "geometry/y", "geometry/width", "geometry/height", "output-file",
    "frames-per-second", "window", "viewport/x", "viewport/y", "viewport/width", "viewport/height",
    "view-offset/heading-deg", "view-offset/pitch-deg", "view-offset/roll-deg", "reference-points/reference-point/name",
    "reference-points/reference-point/x", "reference-points/reference-point[1]/name", "reference-points/reference-point[1]/y",
    "physical-dimensions/width", "physical-dimensions/height", "physical-dimensions/bezel/top",
    "physical-dimensions/bezel/left", "frustum/near", "frustum/left", "frustum/right", "frustum/top",
    "perspective/field-of-view-deg", "monitor/left-of", "monitor/right-of", "monitor/above", "monitor/below"};
// Every value is set as a string, so numeric and boolean keys also receive words, huge numbers,
// nan and the empty string.
const char* const kValues[] = {"", "a", "b", "c", "0", "1", "-1", "2", "25", "640", "480", "1e308", "-1e308",
                               "nan", "inf", "true", "false", ":0.0", "host:1.2", "x.avi"};

// Matched as substrings of logged messages. If the viewer's wording changes, its refusal is no
// longer counted and the final check aborts.
const char* const kRejections[] = {"Ignoring unnamed window!", "Camera configuration needs a name!",
                                   "Camera configuration needs an assigned window!", "needs a drawable configured!",
                                   "frames-per-second must be at least 1"};

class RejectionCounter : public zentor::LogCallback {
public:
    RejectionCounter() : LogCallback(ZT_ALL, 0) {}
    int rejections = 0;

protected:
    bool doProcessEntry(const zentor::LogEntry& e) override
    {
        // A message holding two of the texts counts twice, which is harmless because only zero or
        // more than zero matters.
        for (const char* text : kRejections)
            if (e.message.find(text) != std::string::npos) ++rejections;
        return true;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Registered once per process and never deleted, so the count carries over from input to input
    // until it is reset below.
    static RejectionCounter* counter = [] {
        auto* c = new RejectionCounter;
        ztlog().setLogLevels(ZT_ALL, ZT_ALERT);
        ztlog().addCallback(c);
        return c;
    }();
    ZTSharedPtr<ZTPropertyNode> viewerNode = new ZTPropertyNode;
    // Three bytes make one choice, and one or two left over are ignored. Writing i + 2 < size
    // avoids the wrap that size - 2 would give for an empty input.
    for (size_t i = 0; i + 2 < size; i += 3) {
        const char* element = (data[i] & 1) ? "camera" : "window";
        // Bit 0 chose the element, and bits 1 and 2 give the index: byte 5 means camera 2, even if
        // cameras 0 and 1 are never made.
        const int index = (data[i] >> 1) % 4;
        ZTPropertyNode* node = viewerNode->getChild(element, index, true);
        node->setStringValue(kKeys[data[i + 1] % (sizeof kKeys / sizeof *kKeys)],
                             kValues[data[i + 2] % (sizeof kValues / sizeof *kValues)]);
    }
    char name[] = "ovviewer";
    char* argv[] = {name, nullptr};
    ovviewer::ArgumentTable arguments(1, argv);
    osg::ref_ptr<ovviewer::Viewer> viewer = new ovviewer::Viewer(arguments);
    viewer->setRenderer(new ovviewer::Renderer);
    // Flushed before the reset, so that entries logged while the viewer was set up don't count
    // against the reading.
    ztlog().flush();
    counter->rejections = 0;
    const bool accepted = viewer->readCameraConfig(*viewerNode);
    ztlog().flush();
    // Aborts both ways: on success with a rejection logged, and on refusal without one. A refusal
    // with two rejections passes, since false differs from true.
    if (accepted == (counter->rejections > 0)) std::abort();
    return 0;
}
