/*
 * Signs OSS requests with the keys the shared credential store holds at that moment, and passes
 * redirects through the same host check as the S3 code.
 */
#include "base/remote/AliyunAuth.h"

#include <ctime>
#include <utility>

#include "base/remote/AwsAuth.h"

AliyunAuth::AliyunAuth(AliyunCredentials* credentials, std::string service, bool completeHost, std::string endpointHost)
    : credentials_(credentials),
      service_(std::move(service)),
      completeHost_(completeHost),
      endpointHost_(std::move(endpointHost)) {}

void AliyunAuth::sign(HTTPRequest& request) {
    (void)credentials_->refresh();
    // The final flag is the inverse of completeHost_: true for a configured endpoint, false for a
    // bare bucket host.
    signOSS(request, service_, credentials_->region(), credentials_->keys(), time(nullptr), !completeHost_);
}

void AliyunAuth::redirect(HTTPRequest& request, const HTTPResponse& response) {
    followStoreLocation(request, response, OSS_DOMAIN_SUFFIX, completeHost_, endpointHost_);
}
