// Failures keep their cause, and read as one line.
#include "common/platform/result.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

using platform::Failure;
using platform::FailureKind;
using platform::Result;
using platform::Status;

// Checks that a failure's text joins what it knows in a fixed order: the message, the path or
// address in parentheses, then the causes, each after a colon. Parts that were not set leave no
// empty parentheses or stray colon behind.
TEST(FailureTest, TextNamesWhatFailedWhereAndWhy) {
    Failure network = Failure::Of(FailureKind::Network, "the answer broke off",
                                  "http://www.example.test/ashx/GetVersion.ashx");
    network.httpStatus = 200;
    network.curlText = "transfer closed with 10 bytes remaining to read";

    Failure refused = Failure::Of(FailureKind::Http, "the server refused the request", "http://h/");
    refused.httpStatus = 404;

    // The disk case turns ENOSPC into the system's own wording. The network case has both a status
    // and a curl text, which fixes their order; the refused one has the status alone.
    const struct {
        Failure failure;
        std::string text;
    } cases[] = {
        {Failure::Disk("cannot write the package file", "./download/a.zip", ENOSPC),
         "cannot write the package file (./download/a.zip): No space left on device"},
        {network,
         "the answer broke off (http://www.example.test/ashx/GetVersion.ashx): HTTP 200: transfer "
         "closed with 10 bytes remaining to read"},
        {refused, "the server refused the request (http://h/): HTTP 404"},
        {Failure::Of(FailureKind::Archive, "the entry's data does not match its checksum",
                     "bin/QLClient"),
         "the entry's data does not match its checksum (bin/QLClient)"},
        {Failure::Of(FailureKind::Data, "the version answer is empty"),
         "the version answer is empty"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.failure.Text(), c.text);
    }
}

// A value and a Failure both convert to a Result without a cast, and the bool test tells them
// apart.
TEST(ResultTest, HoldsAValueOrTheFailure) {
    const Result<int> value = 7;
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, 7);
    EXPECT_TRUE(value.AsStatus());

    const Result<int> failed = Failure::Disk("cannot read", "f", EACCES);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.Error().error, EACCES);
    // Dropping the value type must not drop the cause, so the path is still there.
    const Status status = failed.AsStatus();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.Error().path, "f");

    // A Status made without arguments means success.
    EXPECT_TRUE(Status());
}

}  // namespace
