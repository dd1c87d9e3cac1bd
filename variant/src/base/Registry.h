// Name registries: builders (algos, read filters, help topics, ...) stored
// under a name by static initialisers and looked up at run time.
//
// A family wraps one Registry<Builder> behind its own registry class and
// registers through a Registrar, which owns its builder, so one line
// registers one name:
//     template <class T>
//     using AlgoRegistrar = Registrar<AlgoRegistry, TemplateAlgoBuilder<T>>;
//     AlgoRegistrar<ReadWriterAlgo> readWriter("ReadWriter");
// Registration happens during static initialisation only; afterwards a
// registry is read-only and needs no lock.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Whether help lists show a registered name; a hidden one can still be found.
enum class Listing { SHOWN, HIDDEN };

// Builders of type `Builder` (a pointer or a function pointer: copied, never
// owned) by name, in byte order of the names.
template <class Builder>
class Registry {
public:
    // The process-wide registry of `Builder`, created on first use so that
    // registrations from any translation unit find it whatever the order of
    // static initialisation. One registry per builder type.
    static Registry& instance() {
        static Registry registry;
        return registry;
    }

    // Stores `builder` under `name` (exact bytes); a later add under the same
    // name replaces the builder and its listing.
    void add(std::string_view name, Builder builder, Listing listing) {
        entries_.insert_or_assign(std::string(name), Entry{builder, listing});
    }
    // The builder stored under `name`, or null; hidden names are found too.
    const Builder* find(std::string_view name) const {
        auto it = entries_.find(name);
        return it == entries_.end() ? nullptr : &it->second.builder;
    }
    // The names in byte order: all with `includeHidden`, else the shown ones.
    std::vector<std::string> names(bool includeHidden) const {
        std::vector<std::string> list;
        for (const auto& [name, entry] : entries_) {
            if (includeHidden || entry.listing == Listing::SHOWN) list.push_back(name);
        }
        return list;
    }

private:
    struct Entry {
        Builder builder;
        Listing listing;
    };
    std::map<std::string, Entry, std::less<>> entries_;
};

// Registers one name of `Family` from a static initialiser: owns a `Built`
// builder (default-constructed, alive until the process ends) and passes its
// address to Family::add(const char* name, Base* builder, Listing). Does
// nothing else: no I/O, no logging.
template <class Family, class Built>
class Registrar {
public:
    explicit Registrar(const char* name, Listing listing = Listing::SHOWN) { Family::add(name, &builder_, listing); }
    Registrar(const Registrar&) = delete;
    Registrar& operator=(const Registrar&) = delete;

private:
    Built builder_;
};
