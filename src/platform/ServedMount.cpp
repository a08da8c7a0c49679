/*
 * Tells whether a network mount comes from this very machine and, if so, from which folder.
 * servedFrom picks a handler by mount type; the handler cuts the host out of the mount's source,
 * checks it with isThisMachine and answers a default Served, which means Remote, when the host is
 * not this one. Host names are compared in the form normalisedHost gives and addresses as the
 * bytes addressOf gives, so both sides of a comparison have to pass through the same function. The
 * System handed down supplies the paths of the local tables and may replace the queries for
 * interface addresses and node name.
 */
#include "platform/ServedMount.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/utsname.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/SameDisk.h"

namespace samedisk {

namespace {

namespace fs = std::filesystem;

std::string lowered(std::string text) {
    // tolower is undefined for negative values, which a plain char above 127 can be, hence the
    // unsigned parameter.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A host as it is compared: without brackets, an IPv6 zone ("%eth0") or a trailing dot, in
// lower case.
std::string normalisedHost(std::string host) {
    // Brackets go first because a zone stands inside them: "[fe80::1%eth0]" becomes
    // "fe80::1%eth0", then "fe80::1". Cutting at '%' first would lose the closing bracket and
    // leave the opening one.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (const size_t zone = host.find('%'); zone != std::string::npos)
        host.resize(zone);
    if (!host.empty() && host.back() == '.')
        host.pop_back();
    return lowered(std::move(host));
}

// An address as its bytes; an IPv4-mapped IPv6 address is the IPv4 address it maps.
struct Address {
    bool v4 = false;
    // An IPv4 address fills the first four bytes and leaves the rest zero, so the defaulted
    // comparison holds for both families.
    std::array<unsigned char, 16> bytes{};
    bool operator==(const Address&) const = default;
};

// An address literal as ssh and mount take one: inet_aton's forms too ("127.1", "0x7f.1").
std::optional<Address> addressOf(const std::string& text) {
    if (text.empty() ||
        std::any_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); }))
        return std::nullopt;
    Address a;
    in6_addr v6{};
    in_addr v4{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        a.v4 = IN6_IS_ADDR_V4MAPPED(&v6);
        if (a.v4)
            std::memcpy(a.bytes.data(), v6.s6_addr + 12, 4);
        else
            std::memcpy(a.bytes.data(), v6.s6_addr, 16);
        return a;
    }
    if (::inet_aton(text.c_str(), &v4) == 0)
        return std::nullopt;
    a.v4 = true;
    // s_addr is in network order, so bytes[0] is the first number of the address: "127.1" gives
    // 127, 0, 0, 1.
    std::memcpy(a.bytes.data(), &v4.s_addr, 4);
    return a;
}

// Loopback (127.0.0.0/8, ::1) or the unspecified address, which reaches this machine too.
bool loopbackOrAny(const Address& a) {
    const auto zeroUpTo = [&a](size_t n) {
        return std::all_of(a.bytes.begin(), a.bytes.begin() + static_cast<std::ptrdiff_t>(n),
                           [](unsigned char b) { return b == 0; });
    };
    if (a.v4)
        return a.bytes[0] == 127 || zeroUpTo(4);
    // Fifteen zero bytes and a last byte of 0 or 1 are "::" and "::1"; "::2" does not match.
    return zeroUpTo(15) && (a.bytes[15] == 0 || a.bytes[15] == 1);
}

std::vector<std::string> interfaceAddresses() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    // On failure the list is empty, and isLocalAddress then recognises just the loopback and
    // unspecified addresses.
    if (::getifaddrs(&list) != 0)
        return out;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        // getifaddrs lists interfaces without an address too, with a null ifa_addr.
        if (!i->ifa_addr)
            continue;
        char text[INET6_ADDRSTRLEN] = {};
        const int family = i->ifa_addr->sa_family;
        // Entries of other families, such as link-layer ones, give null here and are skipped
        // below.
        const void* bytes =
            family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr)
            : family == AF_INET6
                ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr)
                : nullptr;
        if (bytes && ::inet_ntop(family, bytes, text, sizeof text))
            out.emplace_back(text);
    }
    ::freeifaddrs(list);
    return out;
}

std::string nodeName() {
    utsname u{};
    return ::uname(&u) == 0 ? std::string(u.nodename) : std::string();
}

bool isLocalAddress(const Address& a, const System& system) {
    if (loopbackOrAny(a))
        return true;
    // Text that is no address yields nullopt, which never equals a, so such an entry is passed
    // over.
    for (const std::string& text :
         system.interfaceAddresses ? system.interfaceAddresses() : interfaceAddresses())
        if (addressOf(normalisedHost(text)) == a)
            return true;
    return false;
}

// Whether the hosts file maps name to an address of this machine.
bool hostsFileMapsHere(const std::string& name, const System& system) {
    // name must already be normalised, since each alias is normalised before the comparison. A
    // file that cannot be opened yields no lines and so false.
    std::ifstream in(system.hostsFile);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line.substr(0, line.find('#')));
        std::string address, alias;
        if (!(fields >> address))
            continue;
        while (fields >> alias)
            if (normalisedHost(alias) == name) {
                // A match with an address of another machine does not end the search: a later line
                // may map the same name to this one.
                const std::optional<Address> a = addressOf(normalisedHost(address));
                if (a && isLocalAddress(*a, system))
                    return true;
            }
    }
    return false;
}

// A source of the form "[user@]host:path", as sshfs splits it: the host ends at the first ':'
// outside brackets, the user at the last '@' before it.
struct HostPath {
    std::string user;
    std::string host;
    std::string path;
};

// "me@[fe80::1]:docs" gives user "me", host "fe80::1" and path "docs". Without a ':' outside
// brackets, or with a bracket left open, there is no answer.
std::optional<HostPath> hostPathOf(const std::string& source) {
    std::string userHost;
    size_t i = 0;
    for (; i < source.size() && source[i] != ':'; ++i) {
        if (source[i] != '[') {
            userHost += source[i];
            continue;
        }
        const size_t close = source.find(']', i);
        if (close == std::string::npos)
            return std::nullopt;
        userHost += source.substr(i + 1, close - i - 1);
        // Resuming at the closing bracket, which ++i then steps over, keeps the colons inside the
        // brackets from ending the host.
        i = close;
    }
    if (i == source.size())
        return std::nullopt;
    HostPath p;
    // Later colons belong to the path: "box:a:b" has the path "a:b".
    p.path = source.substr(i + 1);
    // The last '@' is the divider because a user name may hold one itself: "me@corp@box" is user
    // "me@corp" on host "box".
    const size_t at = userHost.rfind('@');
    p.user = at == std::string::npos ? std::string() : userHost.substr(0, at);
    p.host = at == std::string::npos ? userHost : userHost.substr(at + 1);
    return p;
}

// The home folder of a user named, or of a user ID, as the passwd file gives it (read as a
// file: the user database may be a network service).
std::optional<std::string> homeOf(const std::string& user, bool byId, const System& system) {
    std::ifstream in(system.passwdFile);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        // getline keeps empty fields, so positions stay right: "me:x:1000:1000::/home/me:/bin/sh"
        // has its ID at 2 and its home at 5 despite the empty field 4.
        for (std::string field; std::getline(split, field, ':');)
            fields.push_back(field);
        // IDs are compared as text. A matching entry whose home is not absolute is skipped, and
        // the search goes on.
        if (fields.size() >= 6 && fields[byId ? 2 : 0] == user && fs::path(fields[5]).is_absolute())
            return fields[5];
    }
    return std::nullopt;
}

Served folder(std::string path) {
    Served s;
    s.kind = Served::Folder;
    s.folder = std::move(path);
    return s;
}

Served unknown(std::string cause) {
    Served s;
    s.kind = Served::Unknown;
    s.cause = std::move(cause);
    return s;
}

// sshfs logs in as user@ or, without one, as the user who mounted it; a path not absolute is
// below that user's home folder, where sshd starts.
Served sshfs(const MountEntry& m, const System& system) {
    const std::optional<HostPath> p = hostPathOf(m.source);
    if (!p || !isThisMachine(p->host, system))
        return {};
    // An absolute path does not depend on who logged in, so no user has to be found for it.
    if (!p->path.empty() && p->path[0] == '/')
        return folder(p->path);
    // For a FUSE mount, user_id is the ID of the user who mounted it; it matters here when the
    // source names no user.
    const std::optional<std::string> uid = superOption(m, "user_id");
    if (p->user.empty() && !uid)
        return unknown("it is served by this machine, below the home folder of a user that cannot be told");
    const std::string who = p->user.empty() ? "user ID " + *uid : p->user;
    const std::optional<std::string> home = homeOf(p->user.empty() ? *uid : p->user, p->user.empty(), system);
    if (!home)
        return unknown("it is served by this machine, below the home folder of " + who + ", which " +
                       system.passwdFile + " does not name");
    // "me@localhost:docs" with the home "/home/me" gives "/home/me/docs"; an empty path is the
    // home itself.
    return folder(p->path.empty() ? *home : (fs::path(*home) / p->path).string());
}

// Whether this machine exports a root for NFSv4's names (fsid=0): its paths then lie below it.
bool exportsNfs4Root(const System& system) {
    std::vector<fs::path> tables;
    for (const std::string& table : system.exportTables) {
        std::error_code ec;
        // A path that is no folder is taken as a table; if it does not exist, opening it below
        // fails and it adds no lines.
        if (!fs::is_directory(table, ec)) {
            tables.emplace_back(table);
            continue;
        }
        for (const auto& entry : fs::directory_iterator(table, ec))
            if (entry.path().extension() == ".exports")
                tables.push_back(entry.path());
    }
    for (const fs::path& table : tables) {
        std::ifstream in(table);
        std::string line;
        while (std::getline(in, line)) {
            std::string words = line.substr(0, line.find('#'));
            // "/srv *(rw,fsid=0)" becomes the words "/srv", "*", "rw" and "fsid=0", so options can
            // be compared as whole words and "fsid=01" does not match.
            std::replace_if(
                words.begin(), words.end(), [](char c) { return c == '(' || c == ')' || c == ','; }, ' ');
            std::istringstream split(words);
            std::string word;
            split >> word; // the exported folder
            while (split >> word) {
                // Default options for a line start with a dash, as in "-fsid=0,rw".
                if (word[0] == '-')
                    word.erase(0, 1);
                if (word == "fsid=0" || word == "fsid=root")
                    return true;
            }
        }
    }
    return false;
}

bool addressOptionIsHere(const MountEntry& m, const System& system) {
    const std::optional<std::string> addr = superOption(m, "addr");
    return addr && isThisMachine(*addr, system);
}

// The kernel keeps the server's address with the name it was mounted by (addr=).
Served nfs(const MountEntry& m, const System& system) {
    const std::optional<HostPath> p = hostPathOf(m.source);
    // The source may use a name that isThisMachine cannot place; the address kept with the mount
    // can still settle it.
    if (!p || !(isThisMachine(p->host, system) || addressOptionIsHere(m, system)))
        return {};
    if (p->path.empty() || p->path[0] != '/')
        return unknown("it is served by this machine from \"" + p->path + "\", which is not a full path");
    const std::optional<std::string> version = superOption(m, "vers");
    // Type "nfs" covers several versions, so the version option decides there: "4.2" starts with
    // '4', "3" does not.
    const bool v4 = m.type == "nfs4" || (version && version->rfind('4', 0) == 0);
    if (v4 && exportsNfs4Root(system))
        return unknown("this machine serves it over NFSv4 below the folder it exports with fsid=0, and "
                       "which folder " +
                       p->path + " is there cannot be told");
    return folder(p->path);
}

// "//host/share": which folder a share is, only the server's own settings tell.
Served share(const MountEntry& m, const System& system) {
    std::string rest = m.source;
    // Both spellings give the same host: "\\box\docs" becomes "//box/docs", then "box".
    std::replace(rest.begin(), rest.end(), '\\', '/');
    if (rest.rfind("//", 0) != 0)
        return {};
    rest.erase(0, 2);
    const std::string host = rest.substr(0, rest.find('/'));
    if (!isThisMachine(host, system) && !addressOptionIsHere(m, system))
        return {};
    return unknown("it is a share this machine serves, and which folder it shares cannot be told");
}

} // namespace

bool isThisMachine(const std::string& host, const System& system) {
    const std::string name = normalisedHost(host);
    if (name.empty())
        return false;
    // An address literal is settled here either way and is not tried as a name afterwards.
    if (const std::optional<Address> a = addressOf(name))
        return isLocalAddress(*a, system);
    // The length test asks for at least one character before ".localhost", as in "db.localhost".
    if (name == "localhost" || (name.size() > 10 && name.compare(name.size() - 10, 10, ".localhost") == 0))
        return true;
    const std::string node = normalisedHost(system.nodeName ? system.nodeName() : nodeName());
    // The node name "box.lan" matches "box.lan" and "box"; the node name "box" does not match
    // "box.lan".
    if (!node.empty() && (name == node || name == node.substr(0, node.find('.'))))
        return true;
    return hostsFileMapsHere(name, system);
}

Served servedFrom(const MountEntry& m, const System& system) {
    if (m.type == "fuse.sshfs")
        return sshfs(m, system);
    if (m.type == "nfs" || m.type == "nfs4")
        return nfs(m, system);
    if (m.type == "cifs" || m.type == "smb3")
        return share(m, system);
    return {};
}

} // namespace samedisk
