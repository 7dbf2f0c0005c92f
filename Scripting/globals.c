/* The global namespace of the standalone interpreter. */
#include <Scripting/globals.h>
#include <vexa/vexalib.h>

vxRef vxStandaloneNamespace(vxContext* c)
{
    vxRef ns = vxInitCoreLib(c);
    /* Saved before the libraries are built: they create further objects while only this local
       refers to the hash. */
    vxSave(c, ns);
    /* Unlike the entries below, which hold whole libraries, this one is a single function. */
    vxHashAddNamed(c, ns, "print", vxNewFunc(c, vxNewCCode(c, vxPrintFn)));
    vxHashAddNamed(c, ns, "utf8", vxInitUtf8Lib(c));
    vxHashAddNamed(c, ns, "math", vxInitMathLib(c));
    vxHashAddNamed(c, ns, "bits", vxInitBitsLib(c));
    vxHashAddNamed(c, ns, "io", vxInitIOLib(c));
    vxHashAddNamed(c, ns, "thread", vxInitThreadLib(c));
    vxHashAddNamed(c, ns, "sqlite", vxInitSqliteLib(c));
    return ns;
}
