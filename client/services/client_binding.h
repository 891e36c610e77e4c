// The client binding: the binding service's request address, the worker that asks the service,
// and the table of its answers.
//
// A binding request asks the portal either whether this computer is bound to the member who is
// logged in ("HW_STATE") or to bind it now ("HW_INFO"). The worker makes one GET of
//   http://<www host>/ashx/ClientHWHandler.ashx?ran=0.<random>&op=<operation>&uuid=<identity>
// and posts the plain-text answer to the site services as WM_BIND_RESULT.
#pragma once

#include "common/platform/app_message.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <string_view>

// A holder of a request address that worker threads read.
class CUrlParam {
public:
    virtual ~CUrlParam() = default;
    // A copy of the address.
    virtual std::string Get() const = 0;
};

// The URL holder: the binding request's address, written on the window's thread and copied under
// its lock. Its random generator is seeded once, when the holder is made.
class CUrl : public CUrlParam {
public:
    // Seeded with the seconds (0-59) of the local time.
    CUrl();
    explicit CUrl(std::uint32_t seed) : m_random(seed) {}

    std::string Get() const override;
    // Draws a random number from 0 to 10^16 - 1 and writes the binding request's address.
    void SetBindingUrl(const QString& wwwHost, const QString& operation,
                       const std::u16string& identity);

private:
    mutable std::mutex m_lock;
    std::string m_url;
    std::mt19937 m_random;
};

// The binding worker's thread: requests `url` and posts WM_BIND_RESULT to `target` with the
// answer (up to its first zero byte), or with no payload when reading it failed.
void BindingWorker(const platform::MessageTarget& target, const std::string& url);

namespace qlclient {

// The binding answer is read up to this many bytes.
inline constexpr std::size_t kBindingAnswerBytes = 2048;
// The largest random number of the request address (16 decimal digits).
inline constexpr std::uint64_t kBindingRandomMax = 9'999'999'999'999'999ULL;

// Caption of the binding message boxes, in the program's language.
QString BindingCaption();

// The request address for a www host, an operation, an identity and a random number: the
// identity goes in unchanged (no percent-encoding of its "=", "|", "-" and "_").
std::string BindingUrl(const QString& wwwHost, const QString& operation,
                       const std::u16string& identity, std::uint64_t random);

// One row of the binding answer table.
struct BindingAnswer {
    enum class Look { Bound, NotBound, Unchanged };

    std::u16string_view answer;  // the whole answer text, case-sensitive
    Look look;                   // what the bind button shows afterwards
    // Text of the message box (UTF-8, translated in the context "BindingAnswer"); empty: none.
    const char* message;
};

// The row of an answer; null for any other text (empty, other letter case, trailing blanks...).
const BindingAnswer* FindBindingAnswer(std::u16string_view answer);

// Starts BindingWorker on a thread of its own (detached) for `url`. False when no thread could be
// started (then no request is made).
bool StartBindingWorker(platform::MessageTarget target, std::string url);

}  // namespace qlclient
