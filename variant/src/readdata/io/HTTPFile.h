// Read-only channels over remote objects: "http://" and "https://" URLs
// (`HTTPFile`), "s3://bucket/key" objects of an S3-compatible store
// (`S3File`, requests signed with AWS Signature Version 4) and
// "oss://bucket/key" objects of an OSS store (`OSSFile`, OSS header
// signature).
//
// A channel learns the object's length and modification time when it is
// opened (HEAD, or a ranged GET of byte 0 when HEAD is refused or gives no
// length), then serves reads from a 1 MiB buffer refilled by one ranged GET
// per buffer. Every exchange goes through the process-wide remoteFileClient.
// One thread uses a channel at a time; parallel readers use dup().
#pragma once

#include <memory>
#include <string>

#include "base/remote/AliyunAuth.h"
#include "base/remote/AwsAuth.h"
#include "base/remote/HTTPClient.h"
#include "readdata/io/IOHandle.h"

// The client shared by every remote channel; built on first use (its route is
// read from http_proxy / HTTP_PROXY then). Safe to use from any thread.
HTTPClient& remoteFileClient();

class HTTPFile : public BufferIOHandle {
public:
    static constexpr int64_t BUFFER_SIZE = 1 << 20;

    // Opens `path` for reading; a mode beginning with 'w' fails with EROFS.
    // A failure is left in errorCode (EACCES for 403, ENOENT for 404, EIO
    // otherwise) and reported on stderr (reportFailedExchange); the object is
    // always created.
    HTTPFile(const std::string& path, const char* mode);
    ~HTTPFile() override;

    [[nodiscard]] std::unique_ptr<IOHandle> dup() override;
    [[nodiscard]] std::unique_ptr<IOHandle> open(const std::string& path, const char* mode) override;
    int close() override;
    // Sizes below 1 MiB become 1 MiB.
    [[nodiscard]] int set_buffer_size(int64_t n) override;
    [[nodiscard]] int64_t seek(int64_t pos, int whence) override;
    [[nodiscard]] int flush() override;
    [[nodiscard]] int64_t size() override { return length_; }
    [[nodiscard]] int64_t mtime() override { return mtime_; }
    [[nodiscard]] int fill() override;
    // After a failed fill, why: "server ignores byte ranges" (a whole object
    // for a range that is not all of it), "server answered another byte
    // range", "HTTP <status> <reason>", or this side's reason (such as
    // "Timed out after 300 s"); otherwise the system text of errorCode.
    [[nodiscard]] const char* error_text() override;

    // The object's request as every later exchange sends it (for tests and
    // diagnostics).
    const HTTPRequest& request() const { return request_; }

    // Seconds since the epoch of an HTTP date (the three HTTP forms), or -1.
    static int64_t parseHttpDate(const std::string& text);

protected:
    // The first construction step only: reader, buffer, plain authenticator.
    explicit HTTPFile(HTTPAuth* auth);
    // A shared reader with the same request, length and time (dup).
    HTTPFile(const HTTPFile& source, HTTPAuth* auth);
    // Learns length and mtime; sets errorCode on failure.
    void stat();

    HTTPClient* client_;
    HTTPAuth* auth_;
    HTTPRequest request_;
    int64_t length_ = -1;
    int64_t mtime_ = -1;

private:
    // Why the last fill failed; empty when it did not.
    std::string failure_;
    // A ranged GET of byte 0 for the length; false when none was learned.
    bool probeLength(HTTPResponse& response);
    void takeModificationTime(const HTTPResponse& response);
};

// "s3://bucket/key" objects. Without AWS_ENDPOINT_URL_S3 / AWS_ENDPOINT_URL
// the request goes over https to the bucket's regional endpoint name; with
// one ("http[s]://host[:port]") it goes path-style ("/bucket/key") to that
// endpoint. Opening creates the process-wide AWSCredentials store on first
// use and lets its RuntimeError propagate; a path that is not scheme,
// bucket and key fails with ENOENT without any request.
class S3File : public HTTPFile {
public:
    S3File(const std::string& path, const char* mode);
    ~S3File() override;

    [[nodiscard]] std::unique_ptr<IOHandle> dup() override;

private:
    S3File(const S3File& source);

    AWSAuth s3Auth_;
};

// "oss://bucket/key" objects. Without OSS_ENDPOINT_URL the request goes over
// https to the bucket's regional endpoint name; with one
// ("http[s]://host[:port]") it goes path-style ("/bucket/key") to that
// endpoint. Opening creates the process-wide AliyunCredentials store on first
// use and lets its RuntimeError propagate; a path that is not scheme, bucket
// and key fails with ENOENT without any request.
class OSSFile : public HTTPFile {
public:
    OSSFile(const std::string& path, const char* mode);
    ~OSSFile() override;

    [[nodiscard]] std::unique_ptr<IOHandle> dup() override;

private:
    OSSFile(const OSSFile& source);

    AliyunAuth ossAuth_;
};
