// A mutable argument vector for getopt-based parsers (which permute it).
#pragma once

#include <string>
#include <vector>

class ArgvBuilder {
public:
    ArgvBuilder(std::initializer_list<std::string> words) : words_(words) {
        for (std::string& word : words_) pointers_.push_back(word.data());
        pointers_.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words_.size()); }
    char** argv() { return pointers_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};
