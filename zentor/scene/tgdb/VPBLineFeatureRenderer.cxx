// Road ribbons and street lights on VirtualPlanetBuilder tiles.
#include <zentor/scene/tgdb/VPBFeatureLists.hxx>

#include <cmath>
#include <limits>

#include <osg/Geometry>
#include <osg/Group>
#include <osg/MatrixTransform>
#include <osg/Uniform>
#include <osgTerrain/TerrainTile>
#include <osgUtil/IntersectionVisitor>
#include <osgUtil/LineSegmentIntersector>

#include <zentor/debug/logstream.hxx>
#include <zentor/math/ZTConstants.hxx>
#include <zentor/math/ZTGeodesy.hxx>
#include <zentor/scene/material/Atlas.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/material/mat.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/tgdb/LightBin.hxx>
#include <zentor/scene/tgdb/TileBounds.hxx>
#include <zentor/scene/tgdb/VPBElevationSlice.hxx>
#include <zentor/scene/tgdb/VPBTechnique.hxx>
#include <zentor/scene/util/NodeMasks.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

namespace zentor {

namespace {


// Metres of road per texture repeat: the material's "ysize" cut to whole
// metres, and at least one so that v stays finite.
int textureLength(double ysize)
{
    // The negated comparison also catches NaN, which would pass a plain "less than 1" test. A size
    // of 0.4 gives 1, and 12.7 reaches the cast and gives 12.
    if (!(ysize >= 1)) return 1;
    // Converting a double beyond the range of int is undefined, so large sizes stop here.
    if (ysize >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return static_cast<int>(ysize);
}

// Unit vector along v. A zero vector comes back as zero instead of NaN, so callers can multiply by
// the result without a check of their own.
osg::Vec3d normalised(osg::Vec3d v)
{
    if (v.length() > 0) v.normalize();
    return v;
}

} // namespace

// Keeps just the tile's level of detail. Without a tile the level is 0, which is below the default
// threshold of 6 in applyLineFeatures.
VPBLineFeatureRenderer::VPBLineFeatureRenderer(const osg::ref_ptr<osgTerrain::TerrainTile>& tile)
    : _level(tile ? static_cast<int>(tile->getTileID().level) : 0)
{
}

// Builds one geode per bin of roads and one set of lights for the whole tile, then hangs both
// under buffer.transform. Geometry is stored relative to the tile centre, because the transform
// supplies the translation. The group of roads stays in buffer.lineFeatures, where the material
// handlers test it to keep objects off the roads, so this has to run before them.
void VPBLineFeatureRenderer::applyLineFeatures(BufferData& buffer, const ZTReaderWriterOptions* options,
                                               ZTMaterialCache* materialCache)
{
    // These defaults hold when there are no options or no property tree: tiles from level 6 on get
    // through, but then no road up to 9999.9 wide is drawn.
    int lowestLevel = 6;
    float minWidth = 9999.9f;
    if (options && options->getPropertyRoot()) {
        if (const ZTPropertyNode* lod = options->getPropertyRoot()->getNode("/sim/rendering/static-lod")) {
            lowestLevel = lod->getIntValue("line-features-lod-level", 6);
            const PropertyList levels = lod->getChildren("lod-level");
            // The "lod-level" children are indexed by tile level. A level beyond the list keeps
            // the large default width and so shows practically no roads.
            if (_level >= 0 && static_cast<std::size_t>(_level) < levels.size())
                minWidth = levels[static_cast<std::size_t>(_level)]->getFloatValue("line-features-min-width", 9999.9f);
        }
    }

    if (!materialCache) {
        ZT_LOG(ZT_TERRAIN, ZT_ALERT, "Unable to get materials library to generate roads");
        return;
    }
    // Coarse tiles leave before the group is created, so buffer.lineFeatures may still be null
    // afterwards.
    if (_level < lowestLevel) return;
    if (!buffer.transform) return;
    ZT_LOG(ZT_TERRAIN, ZT_DEBUG,
           "Generating line features of width > " << minWidth << " for tile LoD level " << _level);

    Atlas* atlas = materialCache->getAtlas();
    if (!buffer.lineFeatures) buffer.lineFeatures = new osg::Group;
    LightBin lights;

    // The translation of the tile's transform is its centre in earth-centred coordinates. Road
    // nodes are in the same system and are made local by subtracting it.
    const osg::Vec3d centre = buffer.transform->getMatrix().getTrans();
    const ZTGeod position = ZTGeodesy::cartToGeod(ZTVec3<double>(centre.x(), centre.y(), centre.z()));
    const ZTBucket bucket(position);
    const osg::Vec3f down = -normalised(centre);
    const osg::Matrixf zUpTransform = osg::Matrixd::inverse(makeLocalUpRotation(position));

    const LineFeatureBinList bins = getLineFeatureList(bucket);
    // The last name and its material carry over between bins, so a run of bins with the same
    // material asks the cache once. A failed lookup is carried over too, and each bin of that run
    // logs and is skipped.
    std::string lastName;
    ZTMaterial* material = nullptr;
    for (const osg::ref_ptr<LineFeatureBin>& bin : bins) {
        if (!bin) continue;
        if (bin->material != lastName) {
            lastName = bin->material;
            material = materialCache->find(lastName);
        }
        if (!material) {
            ZT_LOG(ZT_TERRAIN, ZT_ALERT,
                   "Unable to find material " << bin->material << " at "
                                              << "lon = " << position.getLongitudeRad() * RAD_TO_DEG
                                              << "deg, lat = " << position.getLatitudeRad() * RAD_TO_DEG
                                              << "deg, elev = " << position.getElevationM() << "m"
                                              << " " << bucket);
            continue;
        }

        // Fresh arrays for each bin: all its roads are appended to them and end up in a single
        // geometry.
        osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
        osg::ref_ptr<osg::Vec2Array> texCoords = new osg::Vec2Array;
        osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array;
        osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
        osg::ref_ptr<osg::Vec3Array> lightPositions = new osg::Vec3Array;
        const int texLength = textureLength(material->get_ysize());
        for (const LineFeatureBin::LineFeature& road : bin->features) {
            // The width must exceed the minimum: with a minimum of 10, a road of exactly 10 is
            // left out. Written as a negation, the test also drops a NaN width.
            if (!(road.width > minWidth)) continue;
            generateLineFeature(buffer, road, centre, vertices.get(), texCoords.get(), normals.get(),
                                lightPositions.get(), material->get_line_feature_tex_x0(),
                                material->get_line_feature_tex_x1(), texLength,
                                material->get_light_edge_spacing_m(), material->get_light_edge_height_m(),
                                material->get_light_edge_offset(), material->get_line_feature_offset_m());
        }
        // Lights are added only after the triangles of their segment, so a bin without vertices
        // has no lights to lose here.
        if (vertices->empty()) continue;

        // One white entry serves the whole geometry, as the array is bound overall and not per
        // vertex.
        colours->push_back(osg::Vec4(1, 1, 1, 1));
        osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
        geometry->setVertexArray(vertices.get());
        geometry->setTexCoordArray(0, texCoords.get(), osg::Array::BIND_PER_VERTEX);
        // Units 0 and 1 share one array, so a change to the coordinates shows in both.
        geometry->setTexCoordArray(1, texCoords.get(), osg::Array::BIND_PER_VERTEX);
        geometry->setNormalArray(normals.get(), osg::Array::BIND_PER_VERTEX);
        geometry->setColorArray(colours.get(), osg::Array::BIND_OVERALL);
        geometry->setUseDisplayList(false);
        geometry->setUseVertexBufferObjects(true);
        // Plain triangles without indices: generateLineFeature writes six vertices per road
        // segment, with matching normals and texture coordinates.
        geometry->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(vertices->size())));

        osg::ref_ptr<EffectGeode> geode = new EffectGeode;
        geode->addDrawable(geometry.get());
        geode->setMaterial(material);
        geode->setEffect(material->get_one_effect(0));
        geode->generateVertexAttributes(geometry.get());
        geode->setNodeMask(nodemask::TERRAIN_SURFACE);

        osg::StateSet* stateSet = geode->getOrCreateStateSet();
        osg::ref_ptr<osg::Uniform> zUp = new osg::Uniform("ov_zUpTransform", zUpTransform);
        stateSet->addUniform(zUp.get(), osg::StateAttribute::ON);
        // Vertices are relative to the centre, and this uniform gives a shader the offset back to
        // earth-centred coordinates. It is single precision: at about 6.4 million metres
        // neighbouring floats are half a metre apart.
        osg::ref_ptr<osg::Uniform> offset = new osg::Uniform("ov_modelOffset", osg::Vec3f(centre));
        stateSet->addUniform(offset.get(), osg::StateAttribute::ON);
        if (atlas) atlas->addUniforms(stateSet);

        buffer.lineFeatures->addChild(geode.get());

        const osg::Vec4f& colour = material->get_light_edge_colour();
        // Lights of all bins gather in one LightBin, each with the size, intensity, colour and
        // angles of its own material.
        for (const osg::Vec3f& p : *lightPositions)
            lights.insert(p, material->get_light_edge_size_cm(), material->get_light_edge_intensity_cd(), 1,
                          colour, down, material->get_light_edge_angle_horizontal_deg(),
                          material->get_light_edge_angle_vertical_deg());
    }

    if (buffer.lineFeatures->getNumChildren() > 0) {
        ZT_LOG(ZT_TERRAIN, ZT_DEBUG,
               "Generated " << buffer.lineFeatures->getNumChildren() << " roads of width > " << minWidth
                            << "m for tile LoD level " << _level);
        buffer.transform->addChild(buffer.lineFeatures.get());
    }
    // The light positions are already tile-local, so they take an identity matrix and get their
    // place from the parent transform.
    if (lights.getNumLights() > 0)
        buffer.transform->addChild(createLights(lights, osg::Matrixd::identity(), options).get());
}

// Drops a tile-local point onto the land surface along up. The segment starts 100 m below the
// point and ends 8000 m above it, and the hit nearest its start wins, which is the lowest one.
// Ground 250 m above the point is met 350 m along. Without land geometry or a hit the point comes
// back unchanged.
osg::Vec3d VPBLineFeatureRenderer::intersectTerrain(BufferData& buffer, osg::Vec3d point, osg::Vec3d up)
{
    if (!buffer.landGeometry) return point;
    osg::ref_ptr<osgUtil::LineSegmentIntersector> intersector =
        new osgUtil::LineSegmentIntersector(point - up * 100.0, point + up * 8000.0);
    osgUtil::IntersectionVisitor visitor(intersector.get());
    buffer.landGeometry->accept(visitor);
    if (!intersector->containsIntersections()) return point;
    // The visitor started at the land geometry itself and passed no transform, so the "world"
    // point is still tile-local.
    return intersector->getFirstIntersection().getWorldIntersectPoint();
}

// Turns one road into a textured ribbon that follows the ground, and appends it to the caller's
// arrays. The nodes are clipped to the tile, dropped onto the terrain and joined by elevation
// slices; each usable step of that profile then becomes two triangles and, on a lit road, a
// stretch of lights.
void VPBLineFeatureRenderer::generateLineFeature(BufferData& buffer, LineFeatureBin::LineFeature road,
                                                 osg::Vec3d centre, osg::Vec3Array* vertices,
                                                 osg::Vec2Array* texCoords, osg::Vec3Array* normals,
                                                 osg::Vec3Array* lightPositions, double texX0, double texX1,
                                                 int texLength, double lightSpacing, double lightHeight,
                                                 bool lightOffset, double offsetM)
{
    // One up direction, that of the tile centre, serves the whole road.
    const osg::Vec3d up = normalised(centre);
    const TileBounds bounds(buffer.masterLocator.get(), up);
    const std::vector<osg::Vec3d> clipped = bounds.clipToTile(road.nodes);
    if (clipped.size() < 2) return;

    // The terrain's profile under the road, point by point.
    std::vector<osg::Vec3d> profile;
    // Clipping works on earth-centred nodes; from here on everything is relative to the centre.
    osg::Vec3d previous = intersectTerrain(buffer, clipped.front() - centre, up);
    for (std::size_t i = 1; i < clipped.size(); ++i) {
        const osg::Vec3d current = intersectTerrain(buffer, clipped[i] - centre, up);
        const std::vector<osg::Vec3d> slice =
            computeElevationSlice(buffer.landGeometry.get(), previous, current, up, 0xffffffffu);
        profile.insert(profile.end(), slice.begin(), slice.end());
        previous = current;
    }
    if (profile.size() < 2) return;

    // One texture repeat for every texLength metres; less than a metre
    // would make v grow without bound.
    const double repeat = texLength >= 1 ? texLength : 1;
    // A spacing of zero would stall the light loops and give fmod a zero divisor, so such a road
    // stays dark.
    const bool lit = road.attributes == 1 && lightSpacing > 0;
    const float spacing = static_cast<float>(lightSpacing);
    const osg::Vec3d lift = up * offsetM;
    // Lights are measured from the ribbon's edge, which is already lifted. With an offset of 0.2
    // and a light height of 5 they stand 6.2 m above the profile.
    const osg::Vec3d lightLift = up * (lightHeight + 1);
    const double halfWidth = road.width * 0.5;

    osg::Vec3d prev = profile[0];
    // Direction of travel cross up points to the right: heading north, it gives east.
    osg::Vec3d right = normalised((profile[1] - prev) ^ up);
    double vL = 0, vR = 0;
    float g = 0;  // where the next left light goes along the segment
    for (std::size_t i = 1; i < profile.size(); ++i) {
        const osg::Vec3d& p = profile[i];
        const osg::Vec3d d = p - prev;
        // Points closer than 1 m are passed over without moving prev, so short steps add up. With
        // points at 0, 0.4, 0.9 and 1.5 m the first quad runs from 0 to 1.5. Repeated points where
        // two slices meet vanish the same way.
        if (d.length2() < 1) continue;
        // The far end of this quad and the near end of the next use the same right vector, so
        // their corners coincide and bends show no gap.
        const osg::Vec3d nextRight = normalised(d ^ up);
        const osg::Vec3d a = prev - right * halfWidth + lift;
        const osg::Vec3d b = prev + right * halfWidth + lift;
        const osg::Vec3d c = p - nextRight * halfWidth + lift;
        const osg::Vec3d e = p + nextRight * halfWidth + lift;
        // Each edge advances v by its own length, since the outer edge of a bend is longer. With a
        // repeat of 10 m, a 25 m edge adds 2.5.
        const double nextVL = vL + (c - a).length() / repeat;
        const double nextVR = vR + (e - b).length() / repeat;

        // Corners are a near left, b near right, c far left and e far right. Both triangles run
        // counter-clockwise seen from above, and the texture coordinates below must keep this
        // order.
        for (const osg::Vec3d& v : {a, b, c, b, e, c}) vertices->push_back(osg::Vec3f(v));
        texCoords->push_back(osg::Vec2f(texX0, vL));
        texCoords->push_back(osg::Vec2f(texX1, vR));
        texCoords->push_back(osg::Vec2f(texX0, nextVL));
        texCoords->push_back(osg::Vec2f(texX1, vR));
        texCoords->push_back(osg::Vec2f(texX1, nextVR));
        texCoords->push_back(osg::Vec2f(texX0, nextVL));
        // The backward direction is used on purpose: backward cross right points up, while forward
        // cross right would point into the ground.
        const osg::Vec3f normal = normalised((prev - p) ^ nextRight);
        for (int k = 0; k < 6; ++k) normals->push_back(normal);

        const double leftLength = (c - a).length();
        const float length = static_cast<float>(leftLength);
        // A spacing too small to move a light along the edge (in single
        // precision) would never end the rows: such an edge gets none.
        if (lit && length + spacing > length) {
            // An edge of zero length keeps its zero vector instead of being divided by zero.
            const osg::Vec3d leftStep = leftLength > 0 ? (c - a) / leftLength : c - a;
            const double rightLength = (e - b).length();
            const osg::Vec3d rightStep = rightLength > 0 ? (e - b) / rightLength : e - b;
            // With the offset set, the right row is shifted by half a spacing and wrapped into one
            // spacing. For g = 30 and a spacing of 40, s is 50 mod 40 = 10.
            float s = lightOffset ? std::fmod(g + spacing * 0.5f, spacing) : g;
            for (; g < length; g += spacing) lightPositions->push_back(osg::Vec3f(a + leftStep * g + lightLift));
            // The right row is bounded by the left edge's length, so both rows cover the same
            // range even on a bend.
            for (; s < length; s += spacing) lightPositions->push_back(osg::Vec3f(b + rightStep * s + lightLift));
            g = std::fmod(g + length, spacing);
        }

        prev = p;
        right = nextRight;
        vL = nextVL;
        vR = nextVR;
    }
}

} // namespace zentor
