// Fixed-width little-endian numbers, byte runs and strings on a zlib gzip
// handle. Every failed or short transfer throws zt_io_exception naming the
// function; read failures are located at the calling thread's read-error
// path, so the error points at the file being read. A read that runs short
// never leaves stale bytes behind as a value.
#pragma once

#include <cstdint>
#include <string>

#include <zlib.h>

#include <zentor/misc/ZTPath.hxx>

// The path quoted by the read failures of the calling thread.
void ztSetReadErrorPath(const ZTPath& path);
const ZTPath& ztReadErrorPath();

// Opens a gzip (or plain) file; null on failure.
gzFile ztOpenGz(const ZTPath& path, const char* mode);

void ztReadChar(gzFile fd, char* var);
void ztReadShort(gzFile fd, int16_t* var);
void ztReadUShort(gzFile fd, uint16_t* var);
void ztReadInt(gzFile fd, int32_t* var);
void ztReadUInt(gzFile fd, uint32_t* var);
void ztReadLong(gzFile fd, int32_t* var);
void ztReadLongLong(gzFile fd, int64_t* var);
void ztReadFloat(gzFile fd, float* var);
void ztReadDouble(gzFile fd, double* var);

// Arrays; a count whose byte size does not fit one gzip transfer is refused.
void ztReadShort(gzFile fd, unsigned n, int16_t* var);
void ztReadUShort(gzFile fd, unsigned n, uint16_t* var);
void ztReadInt(gzFile fd, unsigned n, int32_t* var);
void ztReadUInt(gzFile fd, unsigned n, uint32_t* var);
void ztReadFloat(gzFile fd, unsigned n, float* var);
void ztReadDouble(gzFile fd, unsigned n, double* var);

// Exactly count bytes (nothing for 0); fewer bytes left is a read failure.
void ztReadBytes(gzFile fd, int count, char* buffer);
// A NUL-terminated string of at most 1023 characters (1024 bytes are read
// at most); null for the empty string, else an array the caller deletes with
// delete[]. The end of the data before the NUL is a read failure.
void ztReadString(gzFile fd, char** result);

void ztWriteChar(gzFile fd, char var);
void ztWriteShort(gzFile fd, int16_t var);
void ztWriteUShort(gzFile fd, uint16_t var);
void ztWriteInt(gzFile fd, int32_t var);
void ztWriteUInt(gzFile fd, uint32_t var);
void ztWriteLong(gzFile fd, int32_t var);
void ztWriteLongLong(gzFile fd, int64_t var);
void ztWriteFloat(gzFile fd, float var);
void ztWriteDouble(gzFile fd, double var);

void ztWriteShort(gzFile fd, unsigned n, const int16_t* var);
void ztWriteUShort(gzFile fd, unsigned n, const uint16_t* var);
void ztWriteInt(gzFile fd, unsigned n, const int32_t* var);
void ztWriteUInt(gzFile fd, unsigned n, const uint32_t* var);
void ztWriteFloat(gzFile fd, unsigned n, const float* var);
void ztWriteDouble(gzFile fd, unsigned n, const double* var);

void ztWriteBytes(gzFile fd, int count, const char* buffer);
// The text with its NUL; null writes a single 0 byte. Not checked.
void ztWriteString(gzFile fd, const char* text);
