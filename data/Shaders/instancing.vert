#version 120
// The turn of an instanced object from its heading, pitch and roll in
// degrees: the heading clockwise seen from above (about -z), the pitch about
// y and the roll about x of the model's frame, roll applied first. Linked
// into the vertex programs of the instancing effects.

mat3 instanceRotation(vec3 hprDegrees)
{
    vec3 a = radians(hprDegrees);
    float ch = cos(a.x), sh = sin(a.x);
    float cp = cos(a.y), sp = sin(a.y);
    float cr = cos(a.z), sr = sin(a.z);
    // Columns of Rz(-heading), Ry(pitch) and Rx(roll).
    mat3 heading = mat3(ch, -sh, 0.0, sh, ch, 0.0, 0.0, 0.0, 1.0);
    mat3 pitch = mat3(cp, 0.0, -sp, 0.0, 1.0, 0.0, sp, 0.0, cp);
    mat3 roll = mat3(1.0, 0.0, 0.0, 0.0, cr, sr, 0.0, -sr, cr);
    return heading * pitch * roll;
}
