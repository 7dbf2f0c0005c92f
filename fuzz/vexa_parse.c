/* Compiles arbitrary bytes: the compiler must fail cleanly, never crash. */
#include <vexa/vexa.h>

#include <stddef.h>
#include <stdint.h>

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static vxContext* c;
    int line = 0;
    if (!c) c = vxNewContext();
    if (size > (1 << 20)) return 0;
    vxParseCode(c, vxNil(), 1, (const char*)data, (int)size, &line);
    return 0;
}
