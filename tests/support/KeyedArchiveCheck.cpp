/*
 * Runs an embedded Python script over archive bytes and turns its outcome into a Result.
 * readWithPython probes for python3, puts the bytes and the script into a temporary directory,
 * runs one against the other through a pipe and parses what was printed. An early return leaves
 * the remaining fields at their defaults, so a caller tests ran first, then ok, then reads error.
 */
#include "support/KeyedArchiveCheck.h"

#include <cstdio>
#include <sys/wait.h>

#include "support/TestApp.h"

namespace archive_check {
namespace {

// Failure travels through the exit code: an assert or a missing key raises, Python exits non-zero
// and the traceback becomes the error text. res follows UIDs recursively, with UID 0 as null; the
// depth limit of 64 turns a reference cycle into a failed assert.
const char* kScript = R"PY(
import json, plistlib, sys
p = plistlib.load(open(sys.argv[1], 'rb'))
assert isinstance(p, dict), 'root is not a dictionary'
assert p.get('$archiver') == 'NSKeyedArchiver', '$archiver'
assert p.get('$version') == 100000, '$version'
objs = p['$objects']
assert isinstance(objs, list) and objs and objs[0] == '$null', '$objects must start with $null'
top = p['$top']
assert isinstance(top.get('root'), plistlib.UID), '$top root is no UID'
FOUNDATION = {'NSArray', 'NSMutableArray', 'NSDictionary', 'NSMutableDictionary', 'NSString',
              'NSMutableString', 'NSData', 'NSMutableData', 'NSDate'}
def cls(o):
    c = objs[o['$class'].data]
    assert isinstance(c['$classname'], str) and isinstance(c['$classes'], list), 'class entry'
    assert c['$classes'][0] == c['$classname'] and c['$classes'][-1] == 'NSObject', 'class chain'
    return c
def res(v, depth=0):
    assert depth < 64, 'too deep'
    if isinstance(v, plistlib.UID):
        if v.data == 0:
            return None
        return res(objs[v.data], depth + 1)
    if isinstance(v, dict):
        c = cls(v)
        n = c['$classname']
        if n in ('NSArray', 'NSMutableArray'):
            return [res(x, depth + 1) for x in v['NS.objects']]
        if n in ('NSDictionary', 'NSMutableDictionary'):
            return {res(k, depth + 1): res(x, depth + 1) for k, x in zip(v['NS.keys'], v['NS.objects'])}
        if n in ('NSString', 'NSMutableString'):
            return v['NS.string']
        if n in ('NSData', 'NSMutableData'):
            return v['NS.data'].hex()
        if n == 'NSDate':
            return {'NS.time': v['NS.time']}
        out = {'$classname': n, '$classes': c['$classes']}
        for k, x in v.items():
            if k != '$class':
                out[k] = res(x, depth + 1)
        return out
    if isinstance(v, bytes):
        return v.hex()
    return v
print(json.dumps(res(top['root'])))
)PY";

} // namespace

Result readWithPython(const std::vector<uint8_t>& archive) {
    Result r;
    if (std::system("python3 -c 'import plistlib' >/dev/null 2>&1") != 0)
        return r;
    r.ran = true;
    TempDir dir;
    writeFile(dir / "archive.plist", archive);
    writeFile(dir / "check.py",
              std::vector<uint8_t>(kScript, kScript + std::char_traits<char>::length(kScript)));
    const std::string command =
        "python3 '" + (dir / "check.py").string() + "' '" + (dir / "archive.plist").string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        r.error = "could not start python3";
        return r;
    }
    std::string out;
    char buf[4096];
    size_t n;
    // Reads to the end before pclose, so the whole output is kept; closing the pipe early would
    // cut the script off in mid-write.
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    const int status = pclose(pipe);
    if (status != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        r.error = "plistlib refused the archive: " + out;
        return r;
    }
    // With exceptions off, bad JSON yields a discarded value, so it ends as ok = false with the
    // raw output in error.
    r.root = nlohmann::ordered_json::parse(out, nullptr, false);
    r.ok = !r.root.is_discarded();
    if (!r.ok)
        r.error = "unreadable output: " + out;
    return r;
}

} // namespace archive_check
