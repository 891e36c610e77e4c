// What every fuzz target shares: the check that ends the run when a property does not hold, and
// small helpers for the inputs.
//
// A fuzz target defines LLVMFuzzerTestOneInput. In the sanitizer build it is a libFuzzer program;
// in the normal build corpus_driver.cpp feeds it every file of its corpus. A property that does
// not hold aborts the process either way, so the run (and the test) fails with the message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Ends the process with `what` when `condition` is false.
#define QL_FUZZ_CHECK(condition, what) \
    ((condition) ? static_cast<void>(0) : qlfuzz::Fail(#condition, what, __FILE__, __LINE__))

namespace qlfuzz {

[[noreturn]] void Fail(const char* condition, std::string_view what, const char* file, int line);

// The input as bytes.
inline std::string_view Bytes(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Splits off the text up to the first "\n" of `input` (all of it when there is none) and removes
// it and the line break from `input`.
std::string_view TakeLine(std::string_view& input);

// The whole file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

// Replaces the file with `bytes`; false when that failed.
bool WriteWholeFile(const std::string& path, std::string_view bytes);

}  // namespace qlfuzz
