/*
 * Keeps a SAM header text with its targets and builds the binary header from them only when
 * readHeader is called. Until that call inputHeader returns null. FakeInputs owns its sources and
 * lists them as raw pointers, so the list is usable only while the FakeInputs object lives.
 */
#include "readdata/bam/FakeHeaderSource.h"

#include <cstdlib>
#include <cstring>

#include "readdata/bam/ReadHeaderModifier.h"

namespace bamtest {

FakeHeaderSource::FakeHeaderSource(std::string path, std::string text)
    : path_(std::move(path)), text_(std::move(text)) {
    size_t start = 0;
    while (start < text_.size()) {
        size_t stop = text_.find('\n', start);
        // A last line without a newline ends at the text's end; start then becomes size + 1 and
        // the loop stops.
        if (stop == std::string::npos) stop = text_.size();
        std::string tag;
        HeaderFields fields;
        if (parseHeaderLine(text_.substr(start, stop - start), tag, fields) && tag == "SQ" && fields.count("SN"))
            targets_.emplace_back(fields["SN"], uint32_t(std::strtoul(fields["LN"].c_str(), nullptr, 10)));
        start = stop + 1;
    }
}

// The targets are taken as given and may disagree with the @SQ lines of the text.
FakeHeaderSource::FakeHeaderSource(std::string path, std::string text, Targets targets)
    : path_(std::move(path)), text_(std::move(text)), targets_(std::move(targets)) {}

int FakeHeaderSource::readHeader() {
    // The failure is tested first, so it wins when both switches are set.
    if (fail_) return -1;
    if (noHeader_) return 0;
    header_.reset(new BamRawHeader);
    header_->targetCount = int32_t(targets_.size());
    // One spare element keeps the allocation above zero bytes when there are no targets.
    header_->targetNames = static_cast<char**>(std::calloc(targets_.size() + 1, sizeof(char*)));
    header_->targetLengths = static_cast<uint32_t*>(std::calloc(targets_.size() + 1, sizeof(uint32_t)));
    for (size_t i = 0; i < targets_.size(); ++i) {
        header_->targetNames[i] = strdup(targets_[i].first.c_str());
        header_->targetLengths[i] = targets_[i].second;
    }
    header_->text = strdup(text_.c_str());
    header_->textLength = int32_t(text_.size());
    return 0;
}

FakeInputs::FakeInputs(const std::vector<std::string>& texts) {
    for (size_t i = 0; i < texts.size(); ++i) {
        owned.push_back(std::make_unique<FakeHeaderSource>("in" + std::to_string(i + 1) + ".bam", texts[i]));
        list.push_back(owned.back().get());
    }
}

std::string sortedHeader(const std::string& body) {
    return "@HD\tVN:1.6\tSO:coordinate\n" + body;
}

}  // namespace bamtest
