#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "signatures/Sig.h"
#include "signatures/SigGroups.h"
#include "signatures/validators/SigValidator.h"

// A pass as a carving driver makes it: screen every sector, run the validators (extra
// signatures when the first rejects), and jump past a file whose end was found (not one it
// points to), naming it as its own structure does.
struct Hit {
    uint64_t sector;
    uint64_t size;
    std::string ext;
};
inline std::vector<Hit> carve(SigGroups& groups, SigValidator& v, const std::vector<uint8_t>& image) {
    std::vector<Hit> hits;
    const uint64_t sectors = image.size() / 512;
    for (uint64_t s = 0; s < sectors;) {
        std::span<const uint8_t> sector(image.data() + s * 512, 512);
        uint64_t next = s + 1;
        size_t from = 0;
        while (auto m = groups.screen(sector, from)) {
            from = m->group + 1;
            std::vector<Sig*> tries{m->sig};
            if (m->sig->extraExts())
                for (auto& e : *m->sig->extraExts())
                    tries.push_back(e.get());
            Sig* accepted = nullptr;
            for (Sig* t : tries) {
                t->setFoundSize(0), t->setSkipSize(0), t->setSkipFileSize(false);
                if (v.runCheckForSig(*t, static_cast<uint16_t>(sector[0] << 8 | sector[1]), nullptr, s)) {
                    accepted = t;
                    break;
                }
            }
            if (accepted) {
                const std::string named = v.namedExtension();
                hits.push_back({s, accepted->foundSize(), named.empty() ? accepted->extension() : named});
                // An end the file points to is never jumped.
                if (accepted->skipFileSize() && accepted->skipSize() && !v.endFromPointers())
                    next = s + accepted->skipSize();
                break;
            }
        }
        s = next;
    }
    return hits;
}
