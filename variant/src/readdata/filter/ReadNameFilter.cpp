/*
 * Keeps, drops or marks reads by looking up their names in include and exclude sets. setParams
 * builds the sets from ';'-separated groups, each adding to one side, and apply consults the
 * exclude sets first. Names given directly and names from plain files share one in-memory set per
 * side and call, while each ".db" path gets a set of its own. Clones copy the pointers to the
 * sets, not the names.
 */
#include "readdata/filter/ReadNameFilter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>

#include "base/ErrorMessage.h"
#include "base/StringUtils.h"
#include "readdata/read/BAMRead.h"
#include "readdata/filter/ReadNameSet.h"

namespace {

using SetList = std::vector<std::shared_ptr<StringSetBase>>;

// The in-memory set of `list` for this parameter text, made on first use.
StringHashSet& hashSetOf(SetList& list, StringHashSet*& cached) {
    // `cached` is a plain pointer into a set that `list` owns. It stays valid when the vector
    // grows, because only the shared pointers move.
    if (!cached) {
        auto set = std::make_shared<StringHashSet>();
        cached = set.get();
        list.push_back(std::move(set));
    }
    return *cached;
}

}  // namespace

// Exclusion wins: a name on both sides is dropped or marked, and the include sets are not asked.
Read* ReadNameFilter::apply(Read* read) {
    for (const auto& set : excludeSets) {
        if (!set->contains(read->name)) continue;
        if (markFlags == 0) return nullptr;
        BamRecord record;
        read->toBam(record);
        // The mark is ORed in, so the other flags stay: 99 with 0x400 becomes 1123.
        record.flag = uint16_t(record.flag | markFlags);
        return new BAMRead(record, read->readGroup, false);
    }
    // Without include sets, every read that was not excluded passes. With them, a read needs a
    // match in at least one.
    if (includeSets.empty()) return read;
    for (const auto& set : includeSets) {
        if (set->contains(read->name)) return read;
    }
    return nullptr;
}

// Adds to the sets already present, and null text changes nothing.
// "read_name=a|b;exclude=1,read_name=c" includes a and b and excludes c.
bool ReadNameFilter::setParams(const char* text) {
    if (!text) return true;
    const char* filter = name().c_str();
    SetList includes, excludes;
    StringHashSet* includeHash = nullptr;
    StringHashSet* excludeHash = nullptr;
    int faults = 0;
    std::vector<std::string> groups;
    splitToStrings(text, ";", groups);
    for (const std::string& group : groups) {
        std::map<std::string, std::string> keys;
        splitKeyValues(group.c_str(), ",", "=", keys);
        // A group includes unless told otherwise, and "include=0" means the same as "exclude=1".
        // With both keys present, "include" decides, since the map visits it second. The direction
        // is settled before any name is stored.
        bool toInclude = true;
        for (const auto& [key, value] : keys) {
            if (key == "include" || key == "exclude") {
                bool on = false;
                if (parseBool(value.c_str(), on) != 0) {
                    fprintf(stderr, errorFormat("%s: Invalid %s value %s\n"), filter, key.c_str(), value.c_str());
                    ++faults;
                } else {
                    toInclude = key == "include" ? on : !on;
                }
            } else if (key == "mark_dup") {
                // Applies to the whole filter, so matches in the exclude sets of other groups are
                // marked as well.
                markFlags = 0x400;
            }
        }
        SetList& target = toInclude ? includes : excludes;
        StringHashSet*& targetHash = toInclude ? includeHash : excludeHash;
        for (const auto& [key, value] : keys) {
            if (key == "include" || key == "exclude" || key == "mark_dup") continue;
            if (key != "read_name" && key != "read_name_file") {
                fprintf(stderr, errorFormat("%s: Unknown option %s\n"), filter, key.c_str());
                ++faults;
                continue;
            }
            std::vector<std::string> pieces;
            splitToStrings(value.c_str(), "|", pieces);
            if (pieces.empty()) {
                fprintf(stderr, errorFormat("%s: Empty %s param\n"), filter, key.c_str());
                ++faults;
                continue;
            }
            if (key == "read_name") {
                StringHashSet& set = hashSetOf(target, targetHash);
                for (const std::string& piece : pieces) set.add(piece.c_str());
                continue;
            }
            for (const std::string& path : pieces) {
                readsFile(path);
                if (path.size() >= 3 && path.compare(path.size() - 3, 3, ".db") == 0) {
                    target.push_back(std::make_shared<StringMdbSet>(path, "r", READ_NAME_MDB_MAP_SIZE));
                } else if (!hashSetOf(target, targetHash).loadFile(path)) {
                    // Saved at once, before the calls that build and print the message can change
                    // errno.
                    const int error = errno;
                    fprintf(stderr, errorFormat("%s: Failed to open file %s, %s\n"), filter, path.c_str(),
                            strerror(error));
                    ++faults;
                    // Skips the remaining paths of this value only; later keys and groups are
                    // still read, so their faults show too.
                    break;
                }
            }
        }
    }
    // Runs even after faults, so the return value alone tells whether the sets are complete.
    includeSets.insert(includeSets.end(), includes.begin(), includes.end());
    excludeSets.insert(excludeSets.end(), excludes.begin(), excludes.end());
    return faults == 0;
}

std::unique_ptr<ReadFilter> ReadNameFilter::clone(FAHandle*) const {
    // The copy shares the name sets through their shared pointers, so a large list is held in
    // memory once for all clones.
    return std::make_unique<ReadNameFilter>(*this);
}

void ReadNameFilter::printHelp(const char*) {}
