// Arbitrary bytes as an OPK archive named SCRIPT.OPK. Built twice:
//   fuzz_archive_index   the header and index: parsing, listing, lookups, the streaming check
//   fuzz_archive_member  every listed member read and decoded, through the index cache
// Whatever the bytes are, every call gives a result code and reads only inside the input.

#include <cstdint>
#include <string>

#include "resource/Archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orb::MemoryArchiveSource source(std::span<const uint8_t>(data, size));
  std::shared_ptr<const orb::ArchiveIndex> index;
  if (orb::ReadArchiveIndex(source, "SCRIPT", index) != orb::LoadResult::Loaded) return 0;
  const orb::ArchiveIndex::Contents contents = index->List();
#if defined(ORB_FUZZ_ARCHIVE_MEMBERS)
  orb::ArchiveIndexCache cache(2);
  size_t read = 0;
  for (const orb::ArchiveIndex::Member& member : contents.members) {
    if (++read > 64) break;
    // Twice by name, so that the second load comes from the cache.
    for (int pass = 0; pass < 2; ++pass) {
      orb::ArchiveMemberData loaded =
          orb::ReadArchiveMember(source, "Z:\\SCRIPT.OPK", member.name, &cache);
      if (loaded.result == orb::LoadResult::Loaded && loaded.size > 0) {
        volatile uint8_t last = loaded.allocation[loaded.size - 1];
        (void)last;
      }
    }
  }
#else
  orb::ArchiveEntry entry;
  for (const orb::ArchiveIndex::Member& member : contents.members) {
    (void)index->Find(member.name, entry);
  }
  for (const char* name : {"main.sob", "a", "", "func_lib.sob"}) (void)index->Find(name, entry);
  if (!contents.members.empty()) {
    (void)orb::FindStreamableMember(source, "SCRIPT", contents.members.front().name, entry);
  }
#endif
  return 0;
}
