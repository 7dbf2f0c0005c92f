#version 120
// Does not compile: the statement lacks its semicolon and names an
// undeclared variable.

void main()
{
    gl_FragColor = undeclared_colour
}
