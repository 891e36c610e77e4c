// Fuzz target: the binding service's answer, on any bytes, as the client reads it: converted with
// the process code page, then looked up in the answer table. A row is found only for an answer
// that is exactly the row's text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/services/client_binding.h"
#include "common/platform/codepage.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using qlclient::BindingAnswer;
using qlclient::FindBindingAnswer;

// The row the client acts on for the answer bytes; null when it does nothing.
const BindingAnswer* RowFor(std::string_view bytes) {
    std::u16string answer;
    if (!platform::AnsiToWide(bytes, answer)) {
        return nullptr;
    }
    return FindBindingAnswer(answer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = qlfuzz::Bytes(data, size);
    const BindingAnswer* row = RowFor(bytes);
    if (row != nullptr) {
        std::string text;
        QL_FUZZ_CHECK(platform::WideToAnsi(row->answer, text) && text == bytes,
                      "a row is found only for exactly its own answer");
    }
    return 0;
}
