#pragma once

#include <string>

// A network mount that this machine serves itself (sshfs to localhost, an NFS export of this
// machine mounted back) writes to a folder here: which folder, read from the mount's source and
// from local files only. A name is never looked up (the resolver, NSS and the user database may
// wait on the network): the host is this machine only as an address literal of it, localhost or
// a name below it, its node name, or a name the hosts file maps to one of its addresses; for NFS
// and cifs also when the server address the kernel keeps with the mount (addr=) is one of them.
namespace samedisk {

struct MountEntry;
struct System;

struct Served {
    enum Kind {
        Remote, // not a network mount, or its host is not this machine as far as can be told
        Folder, // this machine serves folder, named as its server sees it (a chroot's may not be here)
        Unknown // this machine serves it, from a folder that cannot be told (cause)
    };
    Kind kind = Remote;
    std::string folder;
    std::string cause;
};

// What a mount of sshfs, nfs, nfs4, cifs or smb3 is served from; Remote for every other mount.
Served servedFrom(const MountEntry& mount, const System& system);

// Whether a host as a mount's source names it ("[::1]", "LOCALHOST.", "127.1") is this machine.
bool isThisMachine(const std::string& host, const System& system);

} // namespace samedisk
