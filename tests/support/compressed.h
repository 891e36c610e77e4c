// Bytes compressed with zlib for tests: raw deflate data as zip entries hold it, or the zlib and
// gzip formats that HTTP's content codings use.
#pragma once

#include <zlib.h>

#include <string>

namespace qltest {

// `bytes` compressed at `level`; `windowBits` picks the format: -15 raw deflate, 15 zlib
// ("deflate" in HTTP), 31 gzip.
inline std::string Compressed(const std::string& bytes, int windowBits, int level = 6) {
    z_stream stream{};
    deflateInit2(&stream, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, bytes.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

}  // namespace qltest
