#pragma once
// WalkDumpStream: a dump walked as it is read, without holding it.
//
// The dump's entries come in walk order already (a directory, then its entries, each
// subdirectory's right after it), so the consumer hears exactly what a walk of the
// whole dump through DumpLister would tell it: the same directories entered, the same
// entries with the same attribute words, sizes and metadata, the same order. Only the
// entries of the directories open at the moment are held. The walk starts at base
// when it lies below the dump's root (a base the dump does not hold is walked as a
// directory that cannot be listed, as DumpLister lists it), else at the root.
//
// One difference from a loaded dump: whether the dump gives sizes on disk at all
// ("dsize") is known only as far as it was read, so with metadata on, an entry
// without "dsize" met before any entry with one has unknown blocks (-1) instead of 0.
// Callers that count blocks load the dump whole.
#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "engine/walk.h"

namespace olvo {

class DumpInput;

// The base directory to walk, made from the dump's root once it is read (the root
// itself, or a directory typed relative to it).
using BaseOfRoot = std::function<std::string(std::string_view root)>;

// Reads the dump in input, once, and walks baseOf(its root) in it, telling consumer
// and host as Walk does (excludes, when not null, leaving out what its patterns name);
// extended: entries carry their metadata. While the input is silent, host.Waiting()
// is asked. False with error (the dump's fault or "loading stopped" after abort) when
// the dump could not be read to its end; what was walked until then has been told,
// every open directory left.
bool WalkDumpStream(DumpInput& input, const BaseOfRoot& baseOf, bool extended,
                    WalkConsumer& consumer, ScanHost& host, const std::atomic<bool>& abort,
                    std::string& error, const ExcludeRules* excludes = nullptr);

}  // namespace olvo
