/*
 * Default channel operations that move no bytes; eof() stays false, so a loop must stop on the
 * zero counts.
 */
#include <zentor/io/iochannel.hxx>

ZTIOChannel::~ZTIOChannel() = default;

bool ZTIOChannel::open(int) { return false; }
int ZTIOChannel::read(char*, int) { return 0; }
int ZTIOChannel::readline(char*, int) { return 0; }
int ZTIOChannel::write(const char*, int) { return 0; }
int ZTIOChannel::writestring(const char*) { return 0; }
bool ZTIOChannel::close() { return false; }
bool ZTIOChannel::eof() const { return false; }
