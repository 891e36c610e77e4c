/*
 * Builds Failure values and folds one into a single line of text, adding each cause only when its
 * field is set.
 */
#include "common/platform/result.h"

#include <system_error>

namespace platform {

std::string Failure::Text() const {
    std::string line = text;
    if (!path.empty()) {
        line += " (" + path + ")";
    }
    // Zero or empty means "not set", and several causes may follow one another: text "no answer"
    // with status 503 and nothing else gives "no answer: HTTP 503".
    if (httpStatus != 0) {
        line += ": HTTP " + std::to_string(httpStatus);
    }
    if (error != 0) {
        line += ": " + std::generic_category().message(error);
    }
    if (!curlText.empty()) {
        line += ": " + curlText;
    }
    return line;
}

Failure Failure::Disk(std::string text, std::string path, int error) {
    Failure failure;
    failure.kind = FailureKind::Disk;
    failure.text = std::move(text);
    failure.path = std::move(path);
    failure.error = error;
    return failure;
}

Failure Failure::Of(FailureKind kind, std::string text, std::string path) {
    Failure failure;
    failure.kind = kind;
    failure.text = std::move(text);
    failure.path = std::move(path);
    return failure;
}

}  // namespace platform
