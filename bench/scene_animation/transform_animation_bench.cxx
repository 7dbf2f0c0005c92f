// 10^4 property-driven rotate and translate transforms, one update and one
// cull (the stock cull visitor) per frame, against osg::MatrixTransform nodes
// whose update callbacks set the same matrices from the same properties.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include <osg/FrameStamp>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/MatrixTransform>
#include <osg/Viewport>
#include <osgUtil/CullVisitor>
#include <osgUtil/RenderStage>
#include <osgUtil/StateGraph>
#include <osgUtil/UpdateVisitor>

#include <bench/support/ratio_reporter.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/model/AnimationClasses.hxx>

namespace {

// With 100 properties for 10000 transforms, each property drives 100 of them.
constexpr int kTransforms = 10000;
constexpr int kProperties = 100;

// Every call makes a new geode around one shared triangle, so the scenes differ in their
// transforms and not in geometry. The geode is returned without a reference held; the caller must
// add it to a parent, which then owns it.
osg::Geode* leaf()
{
    static osg::ref_ptr<osg::Geometry> geometry = [] {
        osg::Geometry* g = new osg::Geometry;
        osg::Vec3Array* v = new osg::Vec3Array;
        v->push_back(osg::Vec3(0, 0, 0));
        v->push_back(osg::Vec3(1, 0, 0));
        v->push_back(osg::Vec3(0, 1, 0));
        g->setVertexArray(v);
        g->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
        return g;
    }();
    osg::Geode* geode = new osg::Geode;
    geode->addDrawable(geometry.get());
    return geode;
}

// props owns the property nodes and values only borrows them for quick access by index, so the
// pointers must not outlive the scene.
struct Scene {
    ZTSharedPtr<ZTPropertyNode> props{new ZTPropertyNode};
    std::vector<ZTPropertyNode*> values;
    osg::ref_ptr<osg::Group> root = new osg::Group;
    Scene()
    {
        for (int i = 0; i < kProperties; ++i)
            values.push_back(props->getNode("v[" + std::to_string(i) + "]", true));
    }
    void frame(int n)
    {
        // Neighbouring properties are one apart and wrap at 360: in frame 300, property 99 gets
        // 399 - 360 = 39. Every value changes from one frame to the next, so no transform can keep
        // its old matrix.
        for (int i = 0; i < kProperties; ++i) values[i]->setDoubleValue(std::fmod(n + i, 360.0));
    }
};

// A matrix transform set each update from one property, as a rotation about
// z through (1, 0, 0) or a translation along x.
class MatrixCallback : public osg::NodeCallback {
public:
    MatrixCallback(ZTPropertyNode* node, bool rotate) : _node(node), _rotate(rotate) {}
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override
    {
        const double v = _node->getDoubleValue();
        // The cast is unchecked, so this callback may only be attached to a MatrixTransform, as
        // buildPeer does.
        auto* t = static_cast<osg::MatrixTransform*>(node);
        // The property is in degrees for a rotation, so 90 becomes pi / 2; for a translation the
        // same number is used as a distance.
        if (_rotate)
            t->setMatrix(ztRotationAbout(osg::Vec3d(1, 0, 0), osg::Vec3d(0, 0, 1),
                                         v * 3.141592653589793 / 180));
        else
            t->setMatrix(osg::Matrixd::translate(v, 0, 0));
        // A node with an update callback leaves the traversal to it, so without this call the
        // update would not reach the children.
        traverse(node, nv);
    }

private:
    ZTSharedPtr<ZTPropertyNode> _node;
    bool _rotate;
};

void buildZentor(Scene& s)
{
    for (int i = 0; i < kTransforms; ++i) {
        ZTPropertyNode* p = s.values[i % kProperties];
        osg::Transform* t;
        // Odd indexes rotate and even ones translate. As kProperties is even, i and i %
        // kProperties have the same parity, so a given property drives only rotations or only
        // translations. buildPeer follows the same pattern, which keeps the two scenes equal.
        if (i % 2) {
            auto* r = new ZTRotAnimTransform(nullptr, new ZTPropertyExpression<double>(p), 0);
            r->setCenter(osg::Vec3d(1, 0, 0));
            r->setAxis(osg::Vec3d(0, 0, 1));
            t = r;
        } else {
            auto* tr = new ZTTranslateTransform;
            ZTExpression<double>* e = new ZTPropertyExpression<double>(p);
            tr->setAxis(osg::Vec3d(1, 0, 0));
            tr->setValueExpression(e);
            // The transform and its callback are given the same expression object, so both work
            // from the same property.
            tr->setUpdateCallback(new ZTTranslateAnimation::UpdateCallback(nullptr, e));
            t = tr;
        }
        t->addChild(leaf());
        s.root->addChild(t);
    }
}

void buildPeer(Scene& s)
{
    for (int i = 0; i < kTransforms; ++i) {
        auto* t = new osg::MatrixTransform;
        t->setUpdateCallback(new MatrixCallback(s.values[i % kProperties], i % 2 != 0));
        t->addChild(leaf());
        s.root->addChild(t);
    }
}

// Runs either scene through identical frames, chosen by the build function. Scene, visitors and
// matrices are made before the loop, so only the property writes, the update and the cull are
// timed.
void runFrames(benchmark::State& state, void (*build)(Scene&))
{
    Scene scene;
    build(scene);
    osg::ref_ptr<osgUtil::UpdateVisitor> update = new osgUtil::UpdateVisitor;
    osg::ref_ptr<osgUtil::CullVisitor> cull = new osgUtil::CullVisitor;
    osg::ref_ptr<osgUtil::StateGraph> graph = new osgUtil::StateGraph;
    osg::ref_ptr<osgUtil::RenderStage> stage = new osgUtil::RenderStage;
    osg::ref_ptr<osg::Viewport> viewport = new osg::Viewport(0, 0, 800, 600);
    osg::ref_ptr<osg::RefMatrix> projection =
        new osg::RefMatrix(osg::Matrix::perspective(60, 4.0 / 3, 1, 10000));
    osg::ref_ptr<osg::RefMatrix> view = new osg::RefMatrix(
        osg::Matrix::lookAt(osg::Vec3(0, -50, 20), osg::Vec3(), osg::Vec3(0, 0, 1)));
    osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
    // The cull visitor files what it finds into this graph and stage, so both must be set before
    // the first traversal.
    cull->setStateGraph(graph.get());
    cull->setRenderStage(stage.get());
    stage->setViewport(viewport.get());
    int n = 0;
    for (auto _ : state) {
        // Properties change before the update traversal, so the matrices being culled belong to
        // the current frame.
        scene.frame(n);
        stamp->setFrameNumber(n);
        stamp->setSimulationTime(n / 60.0);
        // The stamp takes n before this step and the traversal numbers take it after: the first
        // pass has frame number 0 and traversal number 1, the same for update and cull.
        ++n;
        update->setFrameStamp(stamp.get());
        update->setTraversalNumber(n);
        scene.root->accept(*update);

        // Clears what the previous cull left in the visitor, graph and stage; otherwise render
        // leaves would pile up and later passes would cost more.
        cull->reset();
        graph->clean();
        stage->reset();
        cull->setFrameStamp(stamp.get());
        cull->setTraversalNumber(n);
        // Culling works from the top of these stacks, so all three are pushed before the scene is
        // visited and popped in reverse order afterwards.
        cull->pushViewport(viewport.get());
        cull->pushProjectionMatrix(projection.get());
        cull->pushModelViewMatrix(view.get(), osg::Transform::ABSOLUTE_RF);
        scene.root->accept(*cull);
        cull->popModelViewMatrix();
        cull->popProjectionMatrix();
        cull->popViewport();
        benchmark::DoNotOptimize(stage.get());
    }
}

void zentorTransforms(benchmark::State& state) { runFrames(state, buildZentor); }
void matrixTransforms(benchmark::State& state) { runFrames(state, buildPeer); }

} // namespace

BENCHMARK(zentorTransforms)->Name("animatedTransforms/zentor")->Unit(benchmark::kMillisecond);
BENCHMARK(matrixTransforms)->Name("animatedTransforms/osgMatrixTransform")->Unit(benchmark::kMillisecond);

ZT_BENCHMARK_MAIN_WITH_RATIOS()
