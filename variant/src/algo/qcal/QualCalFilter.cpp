/*
 * Applies recalibration tables to reads as they load, or puts back the qualities kept in their OQ
 * tags. setParams turns the option text into flag bits and registers one table, or null for an OQ
 * restore, with the process-wide set. init then maps header read groups to those tables, and apply
 * looks up a read's group in that map. Filters and their clones hold only a raw table pointer and
 * flags; the set owns the tables. Tables must therefore be added before init, and the map is only
 * read while reads are processed.
 */
#include "algo/qcal/QualCalFilter.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "algo/qcal/ReadQualCal.h"
#include "base/ErrorMessage.h"
#include "base/StringUtils.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/bam/BamAux.h"
#include "readdata/read/BAMRead.h"

namespace {

// Does nothing when the tag is absent, so callers need not test for it first.
void removeTag(BamRecord& record, const char* name) {
    if (uint8_t* value = getAuxTag(record, name)) checkBamEdit(deleteAuxTag(record, value));
}

// Whole decimal integer; false for anything else.
// The OQ text of `record` when it holds one character per base.
const char* oqText(const BamRecord& record, bool& present) {
    // A missing tag and an unusable one both return null; `present` tells them apart, so that only
    // the unusable one leads to a warning.
    const uint8_t* tag = getAuxTag(record, "OQ");
    present = tag != nullptr;
    // The first byte of an aux value is its type; only 'Z', a NUL-terminated string, can be
    // measured with strlen below.
    if (!tag || tag[0] != 'Z') return nullptr;
    const char* text = reinterpret_cast<const char*>(tag + 1);
    return int64_t(std::strlen(text)) == int64_t(record.readLength) ? text : nullptr;
}

}  // namespace

QualCalTableSet& QualCalTableSet::instance() {
    static QualCalTableSet set;
    return set;
}

// tables_ and flags_ grow together, so one index serves both. The returned pointer stays valid
// when the vector grows, because only the unique_ptr moves and not the table. A null table still
// takes a slot and returns null.
const ReadQualCal* QualCalTableSet::add(std::unique_ptr<ReadQualCal> table, int32_t flags) {
    tables_.push_back(std::move(table));
    flags_.push_back(flags);
    return tables_.back().get();
}

// Destroys the tables, so pointers that add handed out earlier must not be used afterwards.
// Resetting initialised_ lets the next init map read groups again.
void QualCalTableSet::clear() {
    tables_.clear();
    flags_.clear();
    entries_.clear();
    groupIds_.clear();
    badOqWarned_.reset();
    initialised_ = false;
}

bool QualCalTableSet::init(const std::vector<ReadGroup>& groups, thread_coop* pool) {
    // Each active filter calls init on the shared set; the first call does the work for all of
    // them.
    if (initialised_) return true;
    initialised_ = true;
    // Entries start as table -1 and readGroup -1, which apply and needsIndelQuals take as "leave
    // this group alone".
    entries_.assign(groups.size(), Entry());
    groupIds_.clear();
    badOqWarned_ = std::make_unique<std::atomic<bool>[]>(groups.size());
    bool anyTable = false;
    // OQ-restore filters register null tables. When there are no others, the mapping and its
    // warnings are skipped.
    for (const auto& table : tables_) anyTable = anyTable || table != nullptr;
    int conflicts = 0;
    int applicable = 0;
    for (const ReadGroup& group : groups) {
        // Filled by position but read by group index in restoreFromOq, so the header must list its
        // groups in index order. Pushing before the range check keeps the positions aligned when a
        // group is skipped.
        groupIds_.emplace_back(group.id ? group.id : "");
        if (group.index < 0 || size_t(group.index) >= entries_.size()) continue;
        Entry& entry = entries_[size_t(group.index)];
        bool warned = false;
        if (group.id && group.platform && anyTable) {
            for (size_t t = 0; t < tables_.size(); ++t) {
                // The first lookup passes no platform and only asks whether the table knows the
                // id. The platform is checked once a table has been chosen.
                if (!tables_[t] || tables_[t]->getReadGroupIndex(group.id, nullptr) < 0) continue;
                // The loop goes on after a clash, so each further table naming the group prints
                // its own message before init fails.
                if (entry.table >= 0) {
                    fprintf(stderr, "Error: read group %s is in more than one QualCal tables\n", group.id);
                    ++conflicts;
                }
                entry.table = int32_t(t);
            }
            if (entry.table >= 0) {
                entry.readGroup = tables_[size_t(entry.table)]->getReadGroupIndex(group.id, group.platform);
                if (entry.readGroup == -1) {
                    fprintf(stderr,
                            "Warning: read group %s has an unknown platform %s, quality correction will not be "
                            "applied\n",
                            group.id, group.platform);
                    // Back to unmapped: apply then returns this group's reads unchanged, and
                    // `warned` keeps the general message below from repeating the news.
                    entry = Entry();
                    warned = true;
                } else {
                    ++applicable;
                }
            }
        }
        // A read group that no table recalibrates changes silently otherwise.
        if (anyTable && entry.table < 0 && !warned)
            fprintf(stderr, "Warning: read group %s is recalibrated by no QualCal table (%s)\n",
                    group.id ? group.id : "", group.platform ? "not in any table" : "no PL");
    }
    if (conflicts > 0) {
        fputs(errorFormat("Conflicting QualCal tables\n"), stderr);
        return false;
    }
    // Placed after the conflict check, so conflicting tables are not handed the pool.
    for (auto& table : tables_)
        if (table) table->setThreadPool(pool);
    if (anyTable && applicable == 0)
        fprintf(stderr, "Warning: none of the QualCal tables is applicable to the input BAM files\n");
    return true;
}

bool QualCalTableSet::needsIndelQuals(const ReadGroup& group) const {
    if (group.index < 0 || size_t(group.index) >= entries_.size()) return false;
    const Entry& entry = entries_[size_t(group.index)];
    if (entry.table < 0 || !tables_[size_t(entry.table)]) return false;
    return !(flags_[size_t(entry.table)] & NO_INDEL);
}

Read* QualCalTableSet::apply(const ReadQualCal* table, int32_t flags, Read* read) {
    // A read without a group cannot be mapped, and it is returned unchanged even when its filter
    // restores from OQ.
    if (!read->readGroup) return read;
    if (!table) return (flags & USE_OQ) ? restoreFromOq(flags, read) : read;
    const int32_t index = read->readGroup->index;
    if (index < 0 || size_t(index) >= entries_.size()) return read;
    const Entry& entry = entries_[size_t(index)];
    // With several filters in a chain, each one offers the read with its own table. Only the
    // filter whose table owns the group acts, so a read is not recalibrated twice. Clones pass
    // this test because they share the pointer.
    if (entry.table < 0 || tables_[size_t(entry.table)].get() != table) return read;
    std::string oldQuals;
    // The old qualities must be copied here, since recalibrateRead overwrites them in place. They
    // are stored as text with an offset of 33: quality 30 becomes '?', code 63.
    if (flags & KEEP_OQ) {
        const uint8_t* quals = read->getQual();
        oldQuals.resize(size_t(read->length));
        for (int32_t i = 0; i < read->length; ++i) oldQuals[size_t(i)] = char(quals[i] + 33);
    }
    // Must come before the pointers below are fetched: it gives a read without indel qualities the
    // arrays that recalibrateRead writes to.
    if (!(flags & NO_INDEL)) read->addDefaultIndelQuals();
    uint8_t* quals = const_cast<uint8_t*>(read->getQual());
    uint8_t* insertions = nullptr;
    uint8_t* deletions = nullptr;
    if (!(flags & NO_INDEL)) {
        insertions = reinterpret_cast<uint8_t*>(const_cast<char*>(read->getBaseInsertionQual()));
        deletions = reinterpret_cast<uint8_t*>(const_cast<char*>(read->getBaseDeletionQual()));
    }
    table->recalibrateRead(read->getSeq(), read->length, read->flag, entry.readGroup, quals, insertions, deletions);
    if (!(flags & KEEP_OQ)) return read;
    BamRecord record;
    read->toBam(record);
    // An OQ tag the read already carries is kept, so it still holds the earlier qualities. The
    // read itself has been recalibrated in place by now.
    if (getAuxTag(record, "OQ")) return read;
    // The length includes the terminating NUL that a 'Z' value needs.
    checkBamEdit(appendAuxTag(record, "OQ", 'Z', oldQuals.size() + 1, oldQuals.c_str()));
    return new BAMRead(record, read->readGroup, !(flags & NO_INDEL));
}

Read* QualCalTableSet::restoreFromOq(int32_t flags, Read* read) {
    BamRecord record;
    read->toBam(record);
    bool present = false;
    const char* oq = oqText(record, present);
    if (!present) return read;
    if (!oq) {
        const int32_t index = read->readGroup->index;
        // exchange returns the previous value, so just one thread prints the warning for a read
        // group however many threads meet bad tags at once.
        if (index >= 0 && size_t(index) < entries_.size() && !badOqWarned_[size_t(index)].exchange(true))
            fprintf(stderr,
                    "Warning: QualCalFilter: reads of read group %s have an OQ tag that is not one character per "
                    "base; their qualities are left unchanged\n",
                    groupIds_[size_t(index)].c_str());
        return read;
    }
    uint8_t* quals = bamQual(record);
    // Undoes the offset of 33: '?' gives 30. `oq` points into the record itself, so this copy has
    // to finish before any tag is removed, as a removal can move the bytes.
    for (int32_t i = 0; i < record.readLength; ++i) quals[i] = uint8_t(oq[i] - 33);
    if (flags & REMOVE_BI_BD) {
        removeTag(record, "BI");
        removeTag(record, "BD");
    }
    if (flags & REMOVE_OQ) removeTag(record, "OQ");
    // Looked up after the removals, so the new read is built with indel qualities only if a BI or
    // BD tag is still there.
    const bool indel = getAuxTag(record, "BI") || getAuxTag(record, "BD");
    return new BAMRead(record, read->readGroup, indel);
}

QualCalFilter::QualCalFilter(std::string name) : ReadFilter(std::move(name)) {}

// The given flags let setParams tell an option left out from one set to its default value. The
// levels stay as text here because their slash-separated list is parsed later.
void QualCalFilter::bindParams(OptionBindings& params) {
    Given& g = given_;
    const auto unknownValue = [](const OptionFault& fault) {
        return fault.owner + ": Unknown " + fault.option + " val " + fault.value;
    };
    params.bind("table", g.tablePath).given(g.table).input();
    params.bind("indel", g.indel).given(g.indelGiven).faultText(unknownValue);
    params.bind("keep_oq", g.keepOq).given(g.keepOqGiven).faultText(unknownValue);
    params.bind("use_oq", g.useOq).given(g.useOqGiven).faultText(unknownValue);
    params.bind("remove_bi_bd", g.removeBiBd).given(g.removeBiBdGiven).faultText(unknownValue);
    params.bind("remove_oq", g.removeOq).given(g.removeOqGiven).faultText(unknownValue);
    params.bind("rounding_down", g.roundDown).faultText(unknownValue);
    params.bind("min_qual", g.minQual).given(g.minQualGiven).faultText(unknownValue);
    params.bind("prior", g.prior).given(g.priorGiven).faultText(unknownValue);
    params.bind("levels", g.levelsText).given(g.levels);
}

bool QualCalFilter::setParams(const char* text) {
    // Without parameters active_ stays false, and init and apply then pass everything through.
    if (!text) return true;
    const char* n = name().c_str();
    given_ = Given();
    const Given& g = given_;
    OptionBindings params;
    bindParams(params);
    // A failure is only remembered here, so that the combination checks below can print their
    // messages too before the function returns false.
    const bool failed = readFilterParams(name(), text, params, [n](const std::string& key, const std::string&) {
                            fprintf(stderr, "%s: Unknown param %s\n", n, key.c_str());
                            return false;
                        }) != 0;
    readsFiles(params);

    int32_t flags = 0;
    if (g.indelGiven && !g.indel) flags |= QualCalTableSet::NO_INDEL;
    if (g.keepOqGiven && g.keepOq) flags |= QualCalTableSet::KEEP_OQ;
    // use_oq switches on both removals by default; an explicit remove option overrides that in the
    // loop below. For use_oq=true,remove_oq=false the flags go from 0x1c to 0xc, so BI and BD go
    // and OQ stays.
    if (g.useOqGiven && g.useOq)
        flags |= QualCalTableSet::USE_OQ | QualCalTableSet::REMOVE_BI_BD | QualCalTableSet::REMOVE_OQ;
    const std::pair<bool, bool> removals[] = {{g.removeBiBdGiven, g.removeBiBd}, {g.removeOqGiven, g.removeOq}};
    const int32_t removalBits[] = {QualCalTableSet::REMOVE_BI_BD, QualCalTableSet::REMOVE_OQ};
    const char* const removalKeys[] = {"remove_bi_bd", "remove_oq"};
    for (size_t r = 0; r < 2; ++r) {
        if (!removals[r].first) continue;
        // Only a warning: the bit is still set or cleared, but apply does not look at it unless
        // USE_OQ is on.
        if (!(flags & QualCalTableSet::USE_OQ))
            fprintf(stderr, "%s: %s should be used with use_oq=true\n", n, removalKeys[r]);
        flags = removals[r].second ? flags | removalBits[r] : flags & ~removalBits[r];
    }
    if (g.table && (flags & QualCalTableSet::USE_OQ)) {
        fprintf(stderr, "%s: table and use_oq cannot be used together\n", n);
        return false;
    }
    if (!g.table && !(flags & QualCalTableSet::USE_OQ)) {
        fprintf(stderr, "%s: missing param table\n", n);
        return false;
    }
    if (failed) return false;
    flags_ = flags;
    if (!g.table) {
        // Registers a null table; from then on the USE_OQ flag alone tells apply to restore.
        table_ = QualCalTableSet::instance().add(nullptr, flags_);
        active_ = true;
        return true;
    }
    auto table = std::make_unique<ReadQualCal>(g.tablePath, 0);
    std::vector<int32_t> levels;
    bool badLevel = false;
    if (g.levels) {
        std::vector<std::string> pieces;
        splitToStrings(g.levelsText.c_str(), "/", pieces);
        for (const std::string& piece : pieces) {
            int32_t level = 0;
            // Bad pieces do not end the loop, so all of them are reported. In "10/20/-5" the
            // levels 10 and 20 are collected, -5 is reported, and setParams returns false before
            // loading.
            if (!parseWholeInt(piece, level)) {
                fprintf(stderr, "%s: Invalid levels value %s\n", n, piece.c_str());
                badLevel = true;
            } else if (level < 0) {
                fprintf(stderr, "%s: Negative level %s\n", n, piece.c_str());
                badLevel = true;
            } else {
                levels.push_back(level);
            }
        }
    }
    if (badLevel) return false;
    // Set only when given, so that the table's own defaults stand otherwise, and set before load.
    if (g.minQualGiven) table->arguments().minQual = g.minQual;
    if (g.priorGiven) table->arguments().globalPrior = double(g.prior);
    if (g.levels) table->setQuantizationLevels(levels, g.roundDown);
    table->load(1);
    table_ = QualCalTableSet::instance().add(std::move(table), flags_);
    active_ = true;
    return true;
}

bool QualCalFilter::init(const BAMHeader* header, FAHandle*, thread_coop* pool) {
    if (!active_) return true;
    // A named static keeps the conditional below an lvalue, so the header's list is passed by
    // reference and not copied. A null header maps no groups.
    static const std::vector<ReadGroup> none;
    return QualCalTableSet::instance().init(header ? header->readGroups : none, pool);
}

Read* QualCalFilter::apply(Read* read) {
    if (!active_) return read;
    return QualCalTableSet::instance().apply(table_, flags_, read);
}

bool QualCalFilter::needsIndelQuals(const ReadGroup& group) const {
    // An OQ-restore filter has a null table_ and asks for nothing. Otherwise the answer comes from
    // whichever table maps the group, with that table's flags.
    return active_ && table_ && QualCalTableSet::instance().needsIndelQuals(group);
}

// The copy shares the registered table and does not add it again, since a second registration
// would make every read group of the table a conflict. given_ is left out because only setParams
// uses it.
std::unique_ptr<ReadFilter> QualCalFilter::clone(FAHandle*) const {
    auto copy = std::make_unique<QualCalFilter>(name());
    copy->table_ = table_;
    copy->flags_ = flags_;
    copy->active_ = active_;
    return copy;
}

void QualCalFilter::printHelp(const char* name) {
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr,
            "\n  --read_filter %s,table=qctable_file,prior=FLOAT,min_qual=INT,indel=true/false,levels=l1/l2/l3,"
            "rounding_down=true/false,keep_oq=true/false\n",
            name);
    fprintf(stderr, "\n  --read_filter %s,use_oq=true", name);
    fputc('\n', stderr);
}
