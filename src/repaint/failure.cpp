#include "repaint/failure.h"

namespace orvistan::repaint {

Outcome failure(Status status, std::filesystem::path path, std::string reason) {
    Outcome outcome;
    outcome.status = status;
    outcome.failurePath = std::move(path);
    outcome.failureReason = std::move(reason);
    return outcome;
}

Outcome fileFailure(const FileError& error) {
    Outcome failed = failure(Status::FileFailure, error.path(), error.code().message());
    // A file cut short while it is copied is a failure to read it, whichever file it is.
    failed.failureWhileWriting = error.operation() == FileError::Operation::Write;
    return failed;
}

Encoded notFitting(const PlanRow& row, std::string why) {
    Encoded encoded;
    encoded.bitCount = row.depth;
    encoded.method = row.png ? Method::Png : Method::Bitmap;
    encoded.why = std::move(why);
    return encoded;
}

} // namespace orvistan::repaint
