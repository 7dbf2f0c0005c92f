/*
 * Turns point lights into a single drawable. Lights reach a bin one by one, from callers or from a
 * list file whose lines go through parseLightLine(), and the bin keeps running sums of size and
 * intensity beside them. createLights() then reads the bin without changing it: the averages set
 * the point sizes of the effect, and the values of each light are copied into parallel arrays of
 * one geometry. The bin must therefore be filled first; lights inserted later do not appear in a
 * geode already built.
 */
#include <zentor/scene/tgdb/LightBin.hxx>

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>

#include <osg/Geometry>

#include <zentor/debug/logstream.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/material/StateAttributeFactory.hxx>
#include <zentor/scene/tgdb/ListFileReader.hxx>
#include <zentor/scene/util/NodeMasks.hxx>
#include <zentor/scene/util/ZTEnlargeBoundingBox.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

namespace zentor {

void LightBin::insert(const Light& light)
{
    // The other overloads all end here, so the sums stay in step with the list and the averages
    // need no loop: sizes 100 and 300 give a sum of 400 and an average of 200.
    _sizeSum += light.size;
    _intensitySum += light.intensity;
    _lights.push_back(light);
}

void LightBin::insert(const osg::Vec3f& position, double size, double intensity, int onPeriod,
                      const osg::Vec4f& color, const osg::Vec3f& direction, double horizontalAngle,
                      double verticalAngle, const osg::Vec4f& shaderParams)
{
    Light light;
    light.position = position;
    light.color = color;
    light.size = size;
    light.intensity = intensity;
    light.onPeriod = onPeriod;
    light.direction = direction;
    light.horizontalAngle = horizontalAngle;
    light.verticalAngle = verticalAngle;
    light.shaderParams = shaderParams;
    insert(light);
}

void LightBin::insert(const osg::Vec3f& position, double size, double intensity, int onPeriod,
                      const osg::Vec4f& color, const osg::Vec3f& direction, double horizontalAngle,
                      double verticalAngle)
{
    insert(position, size, intensity, onPeriod, color, direction, horizontalAngle, verticalAngle,
           osg::Vec4f(-1.0f, 0.0f, 0.0f, 0.0f));
}

// Without a direction the light takes the zero vector and full 360 degree angles, the same values
// a default Light has.
void LightBin::insert(const osg::Vec3f& position, double size, double intensity, int onPeriod,
                      const osg::Vec4f& color, const osg::Vec4f& shaderParams)
{
    insert(position, size, intensity, onPeriod, color, osg::Vec3f(0.0f, 0.0f, 0.0f), 360.0, 360.0,
           shaderParams);
}

void LightBin::insert(const osg::Vec3f& position, double size, double intensity, int onPeriod,
                      const osg::Vec4f& color)
{
    insert(position, size, intensity, onPeriod, color, osg::Vec3f(0.0f, 0.0f, 0.0f), 360.0, 360.0,
           osg::Vec4f(-1.0f, 0.0f, 0.0f, 0.0f));
}

namespace {

// Truncated toward zero; a value beyond the integer range takes its end
// (converting it directly would be undefined).
int truncateToInt(float v)
{
    // As a float the upper limit rounds to 2147483648, so the test must be >=. The next float
    // below it, 2147483520, still fits an int. Within the range 3.9 becomes 3 and -3.9 becomes -3.
    if (v >= 2147483647.0f) return INT_MAX;
    if (v <= -2147483648.0f) return INT_MIN;
    return static_cast<int>(v);
}

} // namespace

bool parseLightLine(const std::string& line, LightBin::Light& light)
{
    // One more than the longest form, to tell 19 numbers from more.
    float c[20];
    bool text = false;
    const int count = readListNumbers(line, c, 20, &text);
    // The text flag is needed besides the count: ten numbers followed by a word also give a count
    // of 10. A rejected line leaves the caller's light unchanged.
    if (text || (count != 10 && count != 14 && count != 15 && count != 19)) return false;
    // The caller reuses one Light for all lines, so it is reset first; otherwise the direction of
    // a 19-number line would carry over to a following line of 10.
    light = LightBin::Light();
    light.position.set(c[0], c[1], c[2]);
    light.size = c[3];
    light.intensity = c[4];
    light.onPeriod = truncateToInt(c[5]);
    light.color.set(c[6], c[7], c[8], c[9]);
    // The first ten numbers mean the same in each form. Of 14, the last four are shader
    // parameters; of 15, the last five are direction and angles; 19 holds both, with the shader
    // parameters moved to the end. Elements of c past the count are uninitialised, so each read
    // depends on these tests.
    if (count == 14) light.shaderParams.set(c[10], c[11], c[12], c[13]);
    if (count >= 15) {
        light.direction.set(c[10], c[11], c[12]);
        light.horizontalAngle = c[13];
        light.verticalAngle = c[14];
    }
    if (count == 19) light.shaderParams.set(c[15], c[16], c[17], c[18]);
    return true;
}

LightBin::LightBin(const ZTPath& path)
{
    // Pager threads build bins: nothing may leave this constructor.
    try {
        ListFileReader reader(path);
        if (!reader.isOpen()) {
            // When failed() is set the reader has already logged the fault, so a second message is
            // avoided.
            if (!reader.failed()) ZT_LOG(ZT_TERRAIN, ZT_ALERT, "Unable to open " << path);
            return;
        }
        std::string line;
        Light light;
        while (reader.next(line)) {
            // A bad line costs only its own light; reading goes on with the next one.
            if (parseLightLine(line, light))
                insert(light);
            else
                ZT_LOG(ZT_TERRAIN, ZT_WARN,
                       "Error parsing light entry in: " << path << " line: \"" << line << "\"");
        }
    } catch (const std::exception& e) {
        ZT_LOG(ZT_TERRAIN, ZT_ALERT, "Error reading " << path << ": " << e.what());
    }
}

namespace {

osg::ref_ptr<Effect> lightEffect(double averageSize, double averageIntensity, const osgDB::Options* options)
{
    // Maps an average size of 0 to 500 linearly to a point size of 1 to 51: 100 gives 100 * 50 /
    // 500 + 1 = 11. An empty bin averages 0 and so gets size 1.
    const double size = std::clamp(averageSize, 0.0, 500.0) * 50.0 / 500.0 + 1.0;
    ZTSharedPtr<ZTPropertyNode> props = new ZTPropertyNode;
    props->setStringValue("inherits-from", "Effects/scenery-lights");
    ZTPropertyNode* params = props->getNode("parameters", true);
    params->setDoubleValue("size", size);
    params->setDoubleValue("attenuation/x", 1.0);
    params->setDoubleValue("attenuation/y", 0.00001);
    params->setDoubleValue("attenuation/z", 0.00000001);
    params->setFloatValue("min-size", 1.0f);
    // The upper limit is one to three times the point size, depending on the average intensity: at
    // 25000 the factor is 2, so a size of 11 may grow to 22.
    params->setDoubleValue("max-size", (2.0 * std::clamp(averageIntensity, 0.0, 50000.0) / 50000.0 + 1.0) * size);
    params->setStringValue("cull-face", "off");

    // The cast gives null both for null options and for plain osgDB options; in either case a
    // ZTReaderWriterOptions is made from what was passed.
    osg::ref_ptr<const ZTReaderWriterOptions> zOptions = dynamic_cast<const ZTReaderWriterOptions*>(options);
    if (!zOptions) zOptions = ZTReaderWriterOptions::createFrom(options);
    return makeEffectFromProperties(props.get(), true, zOptions.get());
}

osg::ref_ptr<osg::Geometry> lightGeometry(const LightBin& bin, const osg::Matrixd& transform)
{
    const int n = bin.getNumLights();
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec3Array> params = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec4Array> shaderParams = new osg::Vec4Array;
    osg::ref_ptr<osg::Vec3Array> directions = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec2Array> angles = new osg::Vec2Array;
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    for (osg::Array* a : {static_cast<osg::Array*>(vertices.get()), static_cast<osg::Array*>(params.get()),
                          static_cast<osg::Array*>(shaderParams.get()), static_cast<osg::Array*>(directions.get()),
                          static_cast<osg::Array*>(angles.get()), static_cast<osg::Array*>(colours.get())})
        a->reserveArray(static_cast<unsigned>(n));
    // Each pass appends exactly one element to each of the six arrays. Index i must mean the same
    // light in all of them, because they are bound per vertex.
    for (int i = 0; i < n; ++i) {
        const LightBin::Light& light = bin.getLight(i);
        vertices->push_back(transform.preMult(osg::Vec3d(light.position)));
        params->push_back(osg::Vec3f(static_cast<float>(light.size), static_cast<float>(light.intensity),
                                     static_cast<float>(light.onPeriod)));
        shaderParams->push_back(light.shaderParams);
        directions->push_back(light.direction);
        angles->push_back(osg::Vec2f(static_cast<float>(light.horizontalAngle),
                                     static_cast<float>(light.verticalAngle)));
        colours->push_back(light.color);
    }

    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setDataVariance(osg::Object::STATIC);
    geometry->setVertexArray(vertices.get());
    geometry->setVertexAttribArray(6, params.get(), osg::Array::BIND_PER_VERTEX);
    geometry->setVertexAttribArray(7, shaderParams.get(), osg::Array::BIND_PER_VERTEX);
    geometry->setVertexAttribArray(10, directions.get(), osg::Array::BIND_PER_VERTEX);
    geometry->setVertexAttribArray(11, angles.get(), osg::Array::BIND_PER_VERTEX);
    geometry->setColorArray(colours.get(), osg::Array::BIND_PER_VERTEX);
    geometry->setNormalArray(nullptr, osg::Array::BIND_OFF);
    // The bound of a single point has no extent, so the box is not left to the vertices alone.
    geometry->setComputeBoundingBoxCallback(new ZTEnlargeBoundingBox(1.0f));
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_POINTS, 0, n));

    osg::StateSet* ss = geometry->getOrCreateStateSet();
    // Blended points must be drawn after what lies behind them, hence a depth-sorted bin with a
    // number above the default opaque bin's 0.
    ss->setRenderBinDetails(8, "DepthSortedBin", osg::StateSet::USE_RENDERBIN_DETAILS);
    ss->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    StateAttributeFactory* factory = StateAttributeFactory::instance();
    ss->setAttributeAndModes(factory->blendFuncAlpha(), osg::StateAttribute::ON);
    ss->setAttributeAndModes(factory->alphaFuncGreater(), osg::StateAttribute::ON);
    return geometry;
}

} // namespace

osg::ref_ptr<EffectGeode> createLights(const LightBin& bin, const osg::Matrixd& transform,
                                       const osgDB::Options* options)
{
    osg::ref_ptr<EffectGeode> geode = new EffectGeode;
    osg::ref_ptr<Effect> effect = lightEffect(bin.getAverageSize(), bin.getAverageIntensity(), options);
    geode->setEffect(effect.get());
    // An empty bin still yields a geode with effect and node mask, so callers get a non-null
    // result without a draw of zero points.
    if (bin.getNumLights() > 0) geode->addDrawable(lightGeometry(bin, transform).get());
    geode->setNodeMask(nodemask::LIGHTS_LOD);
    return geode;
}

} // namespace zentor
