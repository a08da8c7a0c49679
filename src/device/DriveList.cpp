/*
 * Turns the block devices and mounts the system reports into the lists of drives and volumes the
 * program offers, and keeps the latest set for readers on other threads. A ListBuilder does one
 * pass: it gathers mounts, probes the media, flattens nested properties into one dictionary per
 * medium, marks volumes, then splits them from the drives and links the two by index. DriveList
 * runs that pass in place or on a worker whose result the main thread installs, with a generation
 * number that keeps an older rebuild from replacing a newer one. A fingerprint of devices and
 * mounts spares a rebuild when neither changed.
 */
#include "device/DriveList.h"

#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <set>

#include "common/Keys.h"
#include "device/ContentProbe.h"
#include "device/DMedia.h"
#include "device/DeviceIO.h"
#include "device/FileSystemDetection.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/Thread.h"

namespace {

using namespace keys;

struct MountRecord {
    Value record; // "Mounted Path", "Volume Name", "Volume Path"
    std::string fsType;
    // True when the mount shows the file system from its root. A bind mount of the folder "/data"
    // has the root "/data", so it gives way to a mount of the whole.
    bool wholeFileSystem = false;
};

// An empty text for an unlisted transport makes deviceProperties leave the protocol dictionary
// out, and takeIdentity then does not run for that device. "nvme", "virtio" and unlisted
// transports report their texts under names that newKeyForKey turns straight into the final ones,
// so they lose nothing by it.
std::string interconnectText(const std::string& transport) {
    static const std::map<std::string, std::string, std::less<>> texts = {{"usb", "USB"},
                                                                          {"ata", "SATA"},
                                                                          {"nvme", "PCI-Express"},
                                                                          {"mmc", "Secure Digital"},
                                                                          {"scsi", "SCSI"},
                                                                          {"virtio", "Virtual Interface"},
                                                                          {"loop", "Virtual Interface"}};
    auto it = texts.find(transport);
    return it == texts.end() ? std::string() : it->second;
}

// The removable flag is tested ahead of the transport, so a USB stick that reports itself
// removable gets the removable icon and a fixed USB disk the external one.
const char* iconFile(const BlockDevice& d) {
    if (d.removable || d.transport == "mmc" || d.transport == "loop")
        return kRemovableIcon;
    return d.transport == "usb" ? kExternalIcon : kInternalIcon;
}

// An empty text leaves the key out altogether. Flattening keeps the first value it meets for a
// key, so a stored empty text would block a later one.
void setText(Value& dict, const char* key, const std::string& text) {
    if (!text.empty())
        dict.set(key, text);
}

// The medium's own properties, as the registry would give them.
Value mediumProperties(const BlockDevice& d, const std::string& content) {
    Value p = Value::dictionary();
    p.set(kBSDName, d.name);
    p.set(kSize, d.sizeInBytes);
    p.set(kPreferredBlockSize, static_cast<int>(d.logicalBlockSize));
    // Set even when empty: the key's presence keeps a partition without known content from
    // inheriting the partition scheme of its disk, whose properties are flattened after its own.
    p.set(kContent, content);
    // A partition gets its icon and bundle identifier from its disk's dictionary, which
    // buildDriveList puts behind its own. separateDrvVol drops a medium that ends up without the
    // identifier.
    if (!d.isPartition) {
        Value icon = Value::dictionary();
        icon.set(kCFBundleIdentifier, kStorageFamilyBundle);
        icon.set(kIOBundleResourceFile, iconFile(d));
        p.set(kIOMediaIcon, icon);
    }
    return p;
}

// The properties of the device a disk belongs to: its bus and its identity texts, under
// the names each kind of device reports them with.
Value deviceProperties(const BlockDevice& d) {
    Value chars = Value::dictionary();
    const char* group = kDeviceCharacteristics;
    if (d.transport == "usb") {
        setText(chars, kVendorIdentification, d.vendor);
        setText(chars, kProductIdentification, d.model);
        setText(chars, kProductRevisionLevel, d.revision);
        setText(chars, kSerialNumber, d.serial);
    } else if (d.transport == "ata") {
        setText(chars, kProductName, d.model);
        setText(chars, kProductRevisionLevel, d.revision);
        setText(chars, kSerialNumber, d.serial);
    } else if (d.transport == "mmc" || d.transport == "scsi") {
        // Card texts sit in a group of their own. valueRequired gives both groups code 3, so
        // flattenInto opens either one the same way.
        if (d.transport == "mmc")
            group = kCardCharacteristics;
        setText(chars, kVendorName, d.vendor);
        setText(chars, kProductName, d.model);
        setText(chars, kProductRevisionLevel, d.revision);
        setText(chars, kSerialNumber, d.serial);
    } else if (d.transport == "loop") {
        // An attached image has no hardware identity, so its backing file takes the serial
        // number's place and ends up under kDeviceSerial.
        chars.set(kModel, "Disk Image");
        setText(chars, kSerialNumber, d.backingFile);
    } else {
        setText(chars, kModel, d.model);
        setText(chars, kSerialNumber, d.serial);
        setText(chars, kRevision, d.revision);
    }
    Value p = Value::dictionary();
    const std::string interconnect = interconnectText(d.transport);
    if (!interconnect.empty()) {
        Value protocol = Value::dictionary();
        protocol.set(kPhysicalInterconnect, interconnect);
        p.set(kProtocolCharacteristics, protocol);
    }
    p.set(group, chars);
    return p;
}

std::string trimmed(const std::string& s) {
    const char* ws = " \t\n\r\f\v";
    // With "  WD10 " the first kept character is at 2 and the last at 5, so 5 - 2 + 1 = 4
    // characters are taken. A text of nothing but white space has no such positions and must
    // return before the subtraction.
    const size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

bool startsWith(const std::string& s, const char* prefix) {
    // Searching backwards from position 0 can match only at the start, so the rest of the string
    // is not scanned.
    return s.rfind(prefix, 0) == 0;
}

// The content a mounted file system's type stands for, when the medium gives none.
std::string contentForFileSystemType(const std::string& type, bool slice) {
    // The prefix test takes in "hfsplus", the name Linux gives HFS+, as well as plain "hfs".
    // "vfat" does not begin with "fat" and so needs its own comparison below.
    if (startsWith(type, "hfs"))
        return kContentAppleHFS;
    if (startsWith(type, "fat") || startsWith(type, "msdos") || type == "vfat")
        return kContentFAT32;
    // For a whole disk mounted as APFS this gives nothing: its content stays "-" and
    // classifyVolume relies on what the sectors show.
    if (slice && (type == "apfs" || type == kContentAPFSContainer))
        return kContentAPFSContainer;
    return {};
}

bool refusedAccess(int error) {
    // Other open errors, such as ENOMEDIUM from an empty card reader, are not a matter of rights
    // and must not bring up the access alert.
    return error == EACCES || error == EPERM;
}

// Good for one run: the members fill up step by step and run() moves the results out at the end.
// Links between drives and volumes are positions in drives_ and volumes_, so neither vector may be
// reordered or shortened once separateDrvVol has filled it.
class ListBuilder {
public:
    explicit ListBuilder(const DeviceRegistry& registry) : registry_(registry) {}

    DriveLists run() {
        const std::vector<BlockDevice> devices = registry_.blockDevices();
        // Filled before any other step, because mounts, parents and "Path" values are all resolved
        // through this map. It is not changed afterwards, so the pointers medium() hands out stay
        // valid for the whole run.
        for (const BlockDevice& d : devices)
            media_[d.devicePath] = d;
        // The order is fixed: rearranging needs the mount records and the flattened media,
        // trimming must know which media are volumes, and separating moves the finished
        // dictionaries out.
        volumeList();
        buildDriveList(devices);
        sortDriveFinderResponse();
        rearrangeDriveFinderResponse();
        truncateDriveModelNumber();
        separateDrvVol();

        DriveLists out;
        for (size_t di = 0; di < drives_.size(); ++di) {
            // A drive without volumes gets no child array at all, so a reader has to test for the
            // key.
            if (children_[di].empty())
                continue;
            // The children are nested only now, after separateDrvVol has given the volumes their
            // indexes, parent identity and icon keys, so the nested entries carry these too.
            Value::Array kids;
            for (size_t vi : children_[di])
                kids.push_back(volumes_[vi]);
            drives_[di].set(kChildrenVolumeArray, std::move(kids));
        }
        // Must be gathered before volumes_ is moved into the result below, since the stored
        // indexes refer to it.
        Value::Array hfsOnly;
        for (size_t vi : hfsOnly_)
            hfsOnly.push_back(volumes_[vi]);
        out.driveDictArray = std::make_shared<const Value::Array>(std::move(drives_));
        out.volumeDictArray = std::make_shared<const Value::Array>(std::move(volumes_));
        out.volumeDictArrayHFSOnly = std::make_shared<const Value::Array>(std::move(hfsOnly));
        out.refusedDevices = refused_;
        out.refusedGroup = refusedGroup_;
        out.refusedAsRoot = !refused_.empty() && ::geteuid() == 0;
        return out;
    }

private:
    const BlockDevice* medium(const Value& f) const {
        // The lookup works because newKeyForKey forms "Path" as "/dev/" plus the kernel name,
        // which has to equal the devicePath the map is keyed by.
        auto it = media_.find(f[kPath].toString());
        return it == media_.end() ? nullptr : &it->second;
    }

    // The "Path" of the disk a medium belongs to, by sysfs parentage.
    std::string diskPathOf(const Value& f) const {
        const BlockDevice* d = medium(f);
        if (!d)
            return {};
        // The parent is a bare kernel name: "sdb" becomes "/dev/sdb", the same form as the "Path"
        // of the drive it is compared with in belongsTo.
        return d->isPartition ? "/dev/" + d->parent : d->devicePath;
    }

    // Called for disks while the list is built and again for each classified volume, so one device
    // may be refused twice; it is noted once, in the order met.
    void noteRefusal(const BlockDevice& d, int error) {
        if (!refusedAccess(error))
            return;
        for (const std::string& p : refused_)
            if (p == d.devicePath)
                return;
        // The group is asked for at the first refusal and stands for all refused devices in the
        // alert, whatever groups the later ones belong to.
        if (refused_.empty())
            refusedGroup_ = registry_.owningGroup(d);
        refused_.push_back(d.devicePath);
    }

    // Mounted file systems on the listed devices, one record per device: the mount of the
    // whole file system when it is mounted more than once. Mounts of anything else (network,
    // memory, pseudo file systems) are never touched.
    void volumeList() {
        std::map<std::string, size_t> recordOf; // device path -> index
        for (const MountedFileSystem& m : registry_.mountedFileSystems()) {
            // Major number 0 is what Linux gives file systems without a block device of their own,
            // so such a mount can match by its source path alone. An empty path afterwards means
            // that the mount lies on none of the listed devices.
            std::string path;
            for (const auto& [p, d] : media_)
                if ((m.major != 0 && d.major == m.major && d.minor == m.minor) || m.source == p)
                    path = p;
            if (path.empty())
                continue;
            MountRecord r;
            r.record = Value::dictionary();
            r.record.set(kMountedPath, m.mountPoint);
            // "/media/card" gives the name "card". For "/" nothing follows the slash, so the mount
            // point itself serves as the name.
            const size_t slash = m.mountPoint.find_last_of('/');
            std::string name = slash == std::string::npos ? m.mountPoint : m.mountPoint.substr(slash + 1);
            r.record.set(kVolumeName, name.empty() ? m.mountPoint : name);
            r.record.set(kVolumePath, path);
            r.fsType = m.fsType;
            r.wholeFileSystem = m.root == "/";
            auto it = recordOf.find(path);
            // A later mount replaces the record in place, so the index kept in recordOf stays
            // right. Between two mounts of the same kind the first one wins.
            if (it == recordOf.end()) {
                recordOf[path] = finalArrayForVolumes_.size();
                finalArrayForVolumes_.push_back(std::move(r));
            } else if (r.wholeFileSystem && !finalArrayForVolumes_[it->second].wholeFileSystem) {
                finalArrayForVolumes_[it->second] = std::move(r);
            }
        }
        // A failed inspection is logged and nothing more; the record stays and the volume can
        // still be listed as mounted.
        for (const MountRecord& r : finalArrayForVolumes_)
            if (!DeviceRegistry::inspectMountPoint(r.record[kMountedPath].toString()))
                logging::logf("statfs failed");
    }

    // Each medium's properties, then those of its ancestors: a partition's disk, then the
    // device the disk belongs to.
    void buildDriveList(const std::vector<BlockDevice>& devices) {
        // The results outlive this step: countMapVolumes reads the same map entries again for
        // disks the kernel did not split.
        std::map<std::string, ContentProbe::Result>& probes = probes_;
        std::map<std::string, Value> diskProperties;
        // A disk has to come before its partitions in the list, because their content and
        // inherited properties are looked up in what was stored when the disk was visited.
        for (const BlockDevice& d : devices) {
            Value::Array entry;
            if (!d.isPartition) {
                ContentProbe::Result probe = ContentProbe::readDisk(d.nodePath.string(), d.logicalBlockSize);
                noteRefusal(d, probe.openError);
                const Value own = mediumProperties(d, probe.scheme);
                diskProperties[d.name] = own;
                probes[d.name] = std::move(probe);
                entry.push_back(own);
                entry.push_back(deviceProperties(d));
            } else {
                // Noted even if the disk itself turns out not to be listed. countMapVolumes uses
                // the set to leave out disks whose partitions are devices already.
                partitioned_.insert(d.parent);
                auto probe = probes.find(d.parent);
                // The partition's content comes from its disk's map, matched by where the
                // partition starts, so no read of the partition is needed here.
                const std::string content = probe == probes.end()
                                                ? std::string()
                                                : ContentProbe::contentAt(probe->second, d.startByte);
                entry.push_back(mediumProperties(d, content));
                auto disk = media_.find("/dev/" + d.parent);
                // A partition whose disk is not listed has no bus, identity or icon to inherit,
                // and the whole entry is dropped.
                if (disk == media_.end())
                    continue;
                // Own properties come first, then the disk's, then the device's. Flattening keeps
                // the first value for a key, so this order is what gives the partition its own
                // size and path instead of the disk's.
                entry.push_back(diskProperties[d.parent]);
                entry.push_back(deviceProperties(disk->second));
            }
            responseDriveFinder_.push_back(std::move(entry));
        }
    }

    // Codes from valueRequired steer this: 1 copies, 2 renames or translates, 3 opens a nested
    // dictionary, anything else is ignored. A key already in f is left as it is, so callers must
    // pass the nearest properties first.
    static void flattenInto(Value& f, const std::string& key, const Value& value, bool descend) {
        switch (DriveList::valueRequired(key)) {
        case 1:
            if (!f.contains(key))
                f.set(key, value);
            break;
        case 2: {
            auto [stored, storedValue] = DriveList::newKeyForKey(key, value);
            if (!stored.empty() && !f.contains(stored))
                f.set(stored, std::move(storedValue));
            break;
        }
        case 3:
            // Nested values go in with descend off, so one level is opened and a dictionary inside
            // a group is dropped. A code 3 key whose value is not a dictionary adds nothing.
            if (descend && value.isDictionary())
                for (const auto& [k, v] : value.dictRef())
                    flattenInto(f, k, v, false);
            break;
        default:
            break;
        }
    }

    // Settles which source texts fill the three identity fields. For USB the vendor goes to
    // kDeviceModel and the product to kDeviceSerial, replacing a serial number that flattening put
    // there; for SATA the product is the model and the serial number stays. A missing source
    // leaves its target untouched.
    static void takeIdentity(Value& f) {
        const std::string interconnect = f[kPhysicalInterconnect].toString();
        auto take = [&f](const char* target, const char* source) {
            if (f.contains(source))
                f.set(target, f[source]);
        };
        if (interconnect == "USB") {
            take(kDeviceModel, kVendorIdentification);
            take(kDeviceSerial, kProductIdentification);
        } else if (interconnect == "SATA") {
            take(kDeviceModel, kProductName);
        } else {
            take(kDeviceModel, kVendorName);
            take(kDeviceSerial, kProductName);
        }
        take(kDeviceRevision, kProductRevisionLevel);
    }

    void sortDriveFinderResponse() {
        for (const Value::Array& entry : responseDriveFinder_) {
            Value f = Value::dictionary();
            for (const Value& p : entry) {
                // The top level is flattened with descend on, so the icon, protocol and
                // characteristics groups are opened here.
                for (const auto& [k, v] : p.dictRef())
                    flattenInto(f, k, v, true);
                // Runs after the whole dictionary is flattened, not key by key, because the
                // interconnect may turn up before the vendor and product texts it needs.
                if (f.contains(kPhysicalInterconnect))
                    takeIdentity(f);
                // Walks a copy, because set() changes the dictionary being looked through. Later
                // steps read "-" as the sign for a value that is present but unknown.
                for (const auto& [k, v] : Value::Dictionary(f.dictRef()))
                    if (v.isString() && v.stringRef().empty())
                        f.set(k, "-");
            }
            responseFindMedia_.push_back(std::move(f));
        }
    }

    void rearrangeDriveFinderResponse() {
        std::vector<Value> kept;
        std::vector<Value> setAside;
        // A mounted partition is marked in place, since it is a volume and nothing else. A mounted
        // whole disk is both drive and volume: its entry stays a drive, and a copy set aside
        // becomes the volume.
        for (Value& f : responseFindMedia_) {
            const BlockDevice* d = medium(f);
            const bool slice = d && d->isPartition;
            if (slice)
                f.set(kWhetherVolume, true);
            bool matched = false;
            for (const MountRecord& r : finalArrayForVolumes_) {
                if (r.record[kVolumePath].toString() != f[kPath].toString())
                    continue;
                Value& target = slice ? f : setAside.emplace_back(f);
                target.set(kVolumeName, r.record[kVolumeName]);
                target.set(kMountedPath, r.record[kMountedPath]);
                target.set(kWhetherVolume, true);
                // The mount's file system type fills in the content only where the partition map
                // gave none; a known content is kept.
                if (!target.contains(kContent) || target[kContent].toString() == "-") {
                    const std::string c = contentForFileSystemType(r.fsType, slice);
                    if (!c.empty())
                        target.set(kContent, c);
                }
                matched = true;
            }
            // A disk without a map whose own sectors may hold a file system (a card formatted
            // whole, an HFS+ or APFS image) is offered as its own volume, mounted or not.
            if (!slice && !matched && f[kContent].toString() == "-")
                setAside.emplace_back(f).set(kWhetherVolume, true);
            kept.push_back(std::move(f));
        }
        // The copies go behind all the original entries, so volumes on whole disks are classified
        // after those on partitions.
        for (Value& c : setAside)
            kept.push_back(std::move(c));
        responseFindMedia_ = std::move(kept);
    }

    void truncateDriveModelNumber() {
        for (Value& f : responseFindMedia_) {
            // Volumes are passed over because attachVolumesToDrives gives them the cleaned
            // identity of their drive later.
            if (f.contains(kWhetherVolume))
                continue;
            for (const char* key : {kDeviceModel, kDeviceSerial, kDeviceRevision}) {
                // A missing field and one of nothing but spaces both end as "-", so each drive
                // leaves here with all three identity keys filled.
                const std::string t = trimmed(f.contains(key) ? f[key].toString() : std::string("-"));
                f.set(key, t.empty() ? "-" : t);
            }
        }
    }

    // The name the volume's own file system gives it (a label, or a stand-in such as "APFS
    // Container" when none is read); "" when nothing is read.
    static std::string nameOf(const BlockDevice& d, const Value& v, uint32_t bps) {
        // The device stands for the volume itself, so the volume starts at 0, for a partition too:
        // its node begins at its own first byte.
        Value device = Value::dictionary();
        device.set(kPath, d.nodePath.string());
        device.set(kPreferredBlockSize, static_cast<int>(bps));
        device.set(kSize, d.sizeInBytes);
        Value entry = Value::dictionary();
        entry.set(kVolumeStart, uint64_t{0});
        entry.set(kContent, v[kContent]);
        if (auto m = DMedia::initWithDictionary(device)) {
            // A name that cannot be read is an ordinary case here, and the empty result lets
            // offer() choose a substitute.
            m->quietReads = true;
            m->nameVolume(entry);
        }
        return entry[kVolumeName].toString();
    }

    // Mounted volumes are listed as the system mounted them; one that is not mounted only
    // when its file system was recognised. Either is named by its label; without one, a
    // mounted volume keeps its mount folder's name, an APFS container that is not mounted is
    // "APFS Container", and any other volume that is not mounted the device's name.
    void offer(Value v, uint32_t bps, bool hfsOnly) {
        const BlockDevice* d = medium(v);
        const bool mounted = v.contains(kMountedPath);
        // Past this return a volume that is not mounted has a medium, which is what makes d->name
        // usable below without another test.
        if (!mounted && (!d || v[kContent].toString() == "-"))
            return;
        const std::string name = d ? nameOf(*d, v, bps) : std::string();
        if (!name.empty() && name != kUnlabelVolume && name != kAPFSContainerName)
            v.set(kVolumeName, name);
        else if (!mounted)
            v.set(kVolumeName, name == kAPFSContainerName ? name : d->name);
        // The index is taken before the push, so it is the position the volume is about to get.
        // Callers pass true for HFS, exFAT and APFS volumes, and false for FAT and NTFS.
        if (hfsOnly)
            hfsOnly_.push_back(volumes_.size());
        volumes_.push_back(std::move(v));
    }

    void addFatVolume(Value v, const std::string& node, uint32_t bps) {
        // The exact FAT kind is determined from the volume itself, so the content that led here,
        // which may be the exFAT hint, is overwritten.
        v.set(kContent, FileSystemDetection::fatFileSystemDetermination(node, bps));
        v.set(kFileSystem, 1);
        v.set(kJournaled, "-");
        v.set(kHFSVolumeStart, uint64_t{0});
        v.set(kSupportFileSystemRecovery, 1);
        offer(std::move(v), bps, false);
    }

    // fileSystemPasses decides two things at once: whether file system recovery is marked as
    // supported, and whether the volume also enters the narrower list. NTFS passes false and
    // appears in the full list alone.
    void addVolume(Value v, const char* content, bool fileSystemPasses, uint32_t bps) {
        v.set(kSupportFileSystemRecovery, fileSystemPasses ? 1 : 0);
        v.set(kFileSystem, 1);
        v.set(kContent, content);
        v.set(kJournaled, "-");
        v.set(kHFSVolumeStart, uint64_t{0});
        offer(std::move(v), bps, fileSystemPasses);
    }

    // Decides whether a medium becomes a volume and of what kind. What the sectors show outranks
    // the partition's type; a branch whose test fails simply returns, and the medium is then in
    // neither volume list.
    void classifyVolume(Value v) {
        const BlockDevice* d = medium(v);
        if (!d)
            return;
        const std::string node = d->nodePath.string();
        // A negative block size is raised to 0 first, since the cast to an unsigned type would
        // turn -1 into 4294967295.
        const auto bps = static_cast<uint32_t>(std::max<int64_t>(0, v[kPreferredBlockSize].toInt64()));
        uint8_t probe = 0;
        // Asks for zero bytes just to learn whether the device opens. buildDriveList opened the
        // disks alone, so this is where a refused partition is noticed.
        noteRefusal(*d, devio::readAt(node, 0, &probe, 0).error);

        v.set(kJournaled, "-");
        std::string c = v.contains(kContent) ? v[kContent].toString() : std::string(kContentFAT32);
        // The hint says what the partition was made for (one type code serves FAT, exFAT and
        // NTFS alike); its sectors tell what it holds. Where they tell nothing, a mounted
        // volume keeps its hint's tests, and one that is not mounted is not offered.
        const std::string found = ContentProbe::fileSystemAt(node, bps);
        if (!found.empty())
            c = found;
        else if (!v.contains(kMountedPath))
            return;
        // Content that is still unknown takes the exFAT path, because that branch tests for FAT
        // and then exFAT and offers nothing if both fail.
        if (c == "-")
            c = kContentExFAT;
        if (c == "DOS_FAT_32" || c == kContentFAT32 || c == "DOS_FAT_16" || c == kContentFAT16 ||
            c == "DOS_FAT_12") {
            addFatVolume(std::move(v), node, bps);
        } else if (c == kContentAppleHFS || c == "HFS+" || c == kContentAppleHFSX) {
            const Value r = FileSystemDetection::checkForJournal(node, bps);
            // No journal result means the volume header gave nothing to work with, so the volume
            // is left out even if its type says HFS.
            if (r.isNull())
                return;
            v.set(kSupportFileSystemRecovery, r[kSupportFileSystemRecovery].toInt64() != 0 ? 1 : 0);
            v.set(kFileSystem, 0);
            v.set(kContent, r[kContent]);
            v.set(kJournaled, r[kJournaled]);
            v.set(kHFSVolumeStart, r[kHFSVolumeStart]);
            offer(std::move(v), bps, true);
        } else if (c == kContentExFAT) {
            // One partition type serves both systems, so FAT is tested first and exFAT only if
            // that fails.
            if (FileSystemDetection::isVolumeFAT(node, bps))
                addFatVolume(std::move(v), node, bps);
            else if (FileSystemDetection::isVolumeExFAT(node, bps))
                addVolume(std::move(v), kContentExFAT, true, bps);
        } else if (c == kContentAPFSContainer && FileSystemDetection::isVolumeAPFS(node, bps)) {
            addVolume(std::move(v), kContentAPFS, true, bps);
        } else if (c == ContentProbe::kContentNTFS) {
            addVolume(std::move(v), ContentProbe::kContentNTFS, false, bps); // carving only
        }
    }

    void separateDrvVol() {
        for (Value& f : responseFindMedia_) {
            // The identifier comes from the disk's icon dictionary; an entry without it is neither
            // drive nor volume.
            if (!f.contains(kCFBundleIdentifier))
                continue;
            if (!f.contains(kWhetherVolume)) {
                f.set(kWhetherDiskDict, true);
                drives_.push_back(std::move(f));
            } else {
                classifyVolume(std::move(f));
            }
        }
        // Sized once the drives are complete, one child list per drive. The steps below rely on
        // children_ and drives_ having the same length.
        children_.assign(drives_.size(), {});
        attachVolumesToDrives();
        countMapVolumes();
        fixBundleResource();
        getDrvVolIconPaths();
    }

    bool belongsTo(const Value& volume, const Value& disk) const {
        return diskPathOf(volume) == disk[kPath].toString();
    }

    void attachVolumesToDrives() {
        for (size_t vi = 0; vi < volumes_.size(); ++vi) {
            Value& v = volumes_[vi];
            for (size_t di = 0; di < drives_.size(); ++di) {
                const Value& d = drives_[di];
                if (!belongsTo(v, d))
                    continue;
                // The child's index is the number of children before it, so it must be read before
                // the push below. The first volume of a drive gets 0.
                v.set(kIndexOfChildVolume, static_cast<int>(children_[di].size()));
                v.set(kParentDrivePath, d[kPath]);
                v.set(kDeviceModel, d[kDeviceModel]);
                v.set(kDeviceSerial, d[kDeviceSerial]);
                v.set(kDeviceRevision, d[kDeviceRevision]);
                children_[di].push_back(vi);
            }
        }
        // Numbers drives and volumes as the rows of one list, each drive directly followed by its
        // children. Two drives with two and one volumes give 0 for the first drive, 1 and 2 for
        // its volumes, 3 for the second drive and 4 for its volume.
        int n = 0;
        for (size_t di = 0; di < drives_.size(); ++di) {
            Value& d = drives_[di];
            d.set(kVolumeAndDriveIndex, n);
            ++n;
            const int count = static_cast<int>(children_[di].size());
            for (int k = 0; k < count; ++k) {
                Value& child = volumes_[children_[di][static_cast<size_t>(k)]];
                if (!d.contains(kCFBundleIdentifier)) {
                    d.set(kCFBundleIdentifier, child[kCFBundleIdentifier]);
                    d.set(kIOBundleResourceFile, child[kIOBundleResourceFile]);
                }
                child.set(kVolumeAndDriveIndex, n + k);
                child.set(kTotalVolumesInADisk, count);
            }
            n += count;
        }
    }

    // A disk whose map the kernel did not split into partition devices (an image attached
    // without -P) lists no volumes; the volumes its map holds are still counted, as the
    // partition task will show them.
    void countMapVolumes() {
        for (size_t di = 0; di < drives_.size(); ++di) {
            Value& d = drives_[di];
            const BlockDevice* disk = medium(d);
            // The three conditions keep volumes from being counted twice: a disk with listed
            // children, or with partition devices that were not offered, is passed over.
            if (!disk || !children_[di].empty() || partitioned_.count(disk->name))
                continue;
            auto probe = probes_.find(disk->name);
            if (probe == probes_.end() || probe->second.scheme.empty())
                continue;
            int count = 0;
            // An entry that starts at or past the end of the disk is not read, as a truncated
            // image would have it. Of the rest, those with a recognised file system count: four
            // entries with two recognised give 2.
            for (const ContentProbe::Entry& e : probe->second.entries)
                if (e.startByte < disk->sizeInBytes &&
                    !ContentProbe::fileSystemAt(disk->nodePath.string(), disk->logicalBlockSize, e.startByte).empty())
                    ++count;
            // Without a recognised volume the key stays absent instead of holding 0.
            if (count > 0)
                d.set(DriveList::kVolumesInPartitionMap, count);
        }
    }

    // Identifier and icon file are handled as a pair: when the icon file is missing, both are
    // taken from the first child that has both, or both from the default, so the two do not come
    // from different sources.
    void fixBundleResource() {
        for (size_t di = 0; di < drives_.size(); ++di) {
            Value& d = drives_[di];
            const bool hasId = d.contains(kCFBundleIdentifier);
            if (hasId && d.contains(kIOBundleResourceFile))
                continue;
            if (hasId) {
                if (children_[di].empty())
                    continue;
                const Value& first = volumes_[children_[di].front()];
                if (first.contains(kCFBundleIdentifier) && first.contains(kIOBundleResourceFile)) {
                    d.set(kCFBundleIdentifier, first[kCFBundleIdentifier]);
                    d.set(kIOBundleResourceFile, first[kIOBundleResourceFile]);
                    continue;
                }
            }
            d.set(kCFBundleIdentifier, kStorageFamilyBundle);
            d.set(kIOBundleResourceFile, kRemovableIcon);
        }
    }

    // Icons live in bundles of the system's extensions folder on the original platform;
    // Linux has none, so every listed identifier ends with the "no bundle" text and the
    // interface picks its own icons.
    void getDrvVolIconPaths() {
        std::set<std::string> listed;
        for (size_t di = 0; di < drives_.size(); ++di) {
            const Value& d = drives_[di];
            listed.insert(d[kCFBundleIdentifier].toString());
            // A volume takes over its drive's pair before the loop below, so its identifier is
            // among the listed ones and it receives the bundle path as well.
            for (size_t vi : children_[di]) {
                volumes_[vi].set(kCFBundleIdentifier, d[kCFBundleIdentifier]);
                volumes_[vi].set(kIOBundleResourceFile, d[kIOBundleResourceFile]);
            }
        }
        for (std::vector<Value>* list : {&drives_, &volumes_})
            for (Value& e : *list)
                if (e.contains(kCFBundleIdentifier) && listed.count(e[kCFBundleIdentifier].toString()))
                    e.set(kBundlePath, kNoBundlePath);
    }

    const DeviceRegistry& registry_;
    std::map<std::string, BlockDevice> media_; // by "Path"
    std::map<std::string, ContentProbe::Result> probes_; // by the disk's kernel name
    std::set<std::string> partitioned_;                  // disks the kernel shows partitions of
    std::vector<MountRecord> finalArrayForVolumes_;
    std::vector<Value::Array> responseDriveFinder_;
    std::vector<Value> responseFindMedia_;
    std::vector<Value> drives_;
    std::vector<Value> volumes_;
    std::vector<size_t> hfsOnly_;
    std::vector<std::vector<size_t>> children_;
    std::vector<std::string> refused_;
    std::string refusedGroup_;
};

} // namespace

// Shared between the DriveList and its workers, each of which holds a reference, so a rebuild can
// finish after the DriveList is gone. The mutex covers the fingerprint, the checking flag, the
// current lists and both counters; the alert members are used without it and belong to the main
// thread.
struct DriveList::State {
    Builder builder;
    Fingerprint fingerprint;
    std::mutex mutex;
    std::string installedFingerprint; // of the machine the current lists were built from
    bool checking = false;            // a change check runs
    std::shared_ptr<const DriveLists> current = std::make_shared<const DriveLists>();
    uint64_t started = 0;   // rebuilds begun
    uint64_t installed = 0; // the rebuild whose lists are current
    std::function<void(const AlertRequest&)> accessAlertSink; // main thread only
    // The access alert comes once per run; the list is rebuilt often (every task, Refresh and
    // Back), and picking a refused device explains it again.
    bool accessAlertShown = false;

    // Hands out the next generation, starting from 1, so that install can tell which of two
    // overlapping rebuilds began later.
    uint64_t begin() {
        std::lock_guard lock(mutex);
        return ++started;
    }

    // Installs the lists (when there are any) on the main thread, then runs whenIn there.
    static void deliver(const std::shared_ptr<State>& state, uint64_t generation, std::optional<DriveLists> fresh,
                        std::string builtFrom, std::function<void()> whenIn) {
        performOnMainThread(
            [state, generation, whenIn = std::move(whenIn), fresh = std::move(fresh),
             from = std::move(builtFrom)]() mutable {
                // whenIn runs even when there are no lists or install turns them down as outdated,
                // so a caller that waits for it is released in those cases too. It comes after the
                // install and therefore sees the new lists.
                if (fresh)
                    state->install(generation, std::move(*fresh), std::move(from));
                if (whenIn)
                    whenIn();
            },
            false);
    }

    // One rebuild on the calling worker, delivered to the main thread.
    static void buildAndDeliver(const std::shared_ptr<State>& state, uint64_t generation, std::string builtFrom,
                                std::function<void()> whenIn) {
        std::optional<DriveLists> fresh;
        try {
            fresh = state->builder();
        } catch (...) {
            // Without this delivery a failed build would leave the caller waiting, and after a
            // change check the checking flag would stay set and block later checks.
            deliver(state, generation, std::nullopt, {}, whenIn); // the caller goes on with the lists it has
            throw;
        }
        deliver(state, generation, std::move(fresh), std::move(builtFrom), std::move(whenIn));
    }

    // Makes the lists of rebuild `generation` current unless a newer rebuild's already are,
    // then tells the user of refused devices.
    std::string currentFingerprint() const { return fingerprint ? fingerprint() : std::string(); }

    // Must run on the main thread because of the alert members. Nothing is built here, so the lock
    // is held just long enough to swap the pointers.
    void install(uint64_t generation, DriveLists fresh, std::string builtFrom) {
        // A builder passed in from outside may leave a list null; an empty one takes its place, so
        // readers of installed lists can dereference all three.
        for (DictList* list : {&fresh.driveDictArray, &fresh.volumeDictArray, &fresh.volumeDictArrayHFSOnly})
            if (!*list)
                *list = std::make_shared<const Value::Array>();
        auto made = std::make_shared<const DriveLists>(std::move(fresh));
        {
            std::lock_guard lock(mutex);
            // If rebuilds 4 and 5 overlap and 5 arrives first, installed is 5 and the late 4 is
            // dropped, along with its fingerprint and its alert.
            if (generation < installed)
                return;
            installed = generation;
            current = made;
            installedFingerprint = std::move(builtFrom);
        }
        // Reached with the mutex released, so code run by the alert can call lists() without
        // locking itself out.
        if (accessAlertShown)
            return;
        if (auto alert = accessAlert(*made)) {
            // Set before the alert is shown, so an install that runs while it is open does not
            // bring up a second one.
            accessAlertShown = true;
            if (accessAlertSink)
                accessAlertSink(*alert);
            else
                app::runAlertPanel(*alert);
        }
    }
};

DriveList::DriveList() : DriveList(DeviceRegistry()) {}

// Both functions hold their own copy of the registry, since they run later and on worker threads,
// when the argument is long gone.
DriveList::DriveList(DeviceRegistry registry)
    : DriveList(Builder([registry] { return build(registry); }),
                Fingerprint([registry] { return fingerprint(registry); })) {}

DriveList::DriveList(Builder builder, Fingerprint fingerprint) : state_(std::make_shared<State>()) {
    state_->builder = std::move(builder);
    state_->fingerprint = std::move(fingerprint);
}

DriveLists DriveList::build(const DeviceRegistry& registry) {
    return ListBuilder(registry).run();
}

// Describes the machine as text that is compared for equality alone. It covers names, numbers,
// positions, sizes, write protection, image files and mounts, but not what the sectors hold: a
// partition given a new label in place leaves the text unchanged, and only a full refresh picks
// that up.
std::string DriveList::fingerprint(const DeviceRegistry& registry) {
    std::string text;
    for (const BlockDevice& d : registry.blockDevices())
        text += d.name + ' ' + std::to_string(d.major) + ':' + std::to_string(d.minor) + ' ' +
                std::to_string(d.startByte) + '+' + std::to_string(d.sizeInBytes) + (d.readOnly ? " ro " : " rw ") +
                d.backingFile + '\n';
    // Parts the devices from the mounts, so the end of one list cannot read as the start of the
    // other.
    text += "--\n";
    for (const MountedFileSystem& m : registry.mountedFileSystems())
        text += std::to_string(m.major) + ':' + std::to_string(m.minor) + ' ' + m.root + ' ' + m.mountPoint + ' ' +
                m.fsType + '\n';
    return text;
}

// Builds on the calling thread and returns with the lists installed. Since install may show the
// alert, it has to be called on the main thread; an exception from the builder reaches the caller
// and leaves the current lists as they were.
void DriveList::initialDriveList() {
    const uint64_t generation = state_->begin();
    // Taken before the build on purpose. If a device appears in the meantime, the stored text is
    // older than the lists and the next check rebuilds; taken afterwards, it could hide a device
    // the lists lack.
    std::string builtFrom = state_->currentFingerprint();
    state_->install(generation, state_->builder(), std::move(builtFrom));
}

// Returns at once. A result of false means that no worker could be started, yet whenIn is still
// delivered, so the caller must not run it again itself.
bool DriveList::startRefresh(std::function<void()> whenIn) {
    auto state = state_;
    const uint64_t generation = state->begin();
    // Owned by the thread registry, which waits for it at quit: the rebuild is bounded (sysfs and
    // a few sectors per device) and its delivery is dropped once the program ends.
    const bool started = threads::startDetached("drive list", [state, generation, whenIn] {
        // The worker holds the state and not the DriveList, which may be destroyed while the build
        // goes on.
        State::buildAndDeliver(state, generation, state->currentFingerprint(), whenIn);
    });
    if (!started)
        State::deliver(state, generation, std::nullopt, {}, whenIn);
    return started;
}

// False has two meanings. If a check is already running, whenChecked is not called for this
// request; if the worker could not be started, it has been called with false before the return.
bool DriveList::startRefreshIfChanged(std::function<void(bool changed)> whenChecked) {
    auto state = state_;
    {
        std::lock_guard lock(state->mutex);
        if (state->checking)
            return false;
        state->checking = true;
    }
    // Wraps the answer so that the checking flag is cleared first and the lock released, which
    // lets whenChecked start another check from inside itself.
    auto told = [state, whenChecked](bool changed) {
        return [state, whenChecked, changed] {
            {
                std::lock_guard lock(state->mutex);
                state->checking = false;
            }
            if (whenChecked)
                whenChecked(changed);
        };
    };
    // Without a fingerprint function there is nothing to compare, so the answer is "not changed"
    // and no worker is used.
    if (!state->fingerprint) {
        performOnMainThread(told(false), false);
        return true;
    }
    // Owned by the thread registry like a refresh: a look at sysfs, and a rebuild only on a change.
    const bool started = threads::startDetached("drive list check", [state, told] {
        std::string now = state->fingerprint();
        bool same = false;
        {
            std::lock_guard lock(state->mutex);
            same = now == state->installedFingerprint;
        }
        if (same)
            State::deliver(state, 0, std::nullopt, {}, told(false));
        else
            State::buildAndDeliver(state, state->begin(), std::move(now), told(true));
    });
    if (!started)
        told(false)();
    return started;
}

// Takes no lock, so it is for the main thread. It should be set before the first lists are
// installed: an alert that comes earlier goes to the panel, and after it none follows.
void DriveList::setAccessAlertSink(std::function<void(const AlertRequest&)> sink) {
    state_->accessAlertSink = std::move(sink);
}

// The lock covers the copying of the pointer. The caller keeps an unchanging snapshot, and a later
// install puts a new set in place without touching it, so two calls may give different lists.
std::shared_ptr<const DriveLists> DriveList::lists() const {
    std::lock_guard lock(state_->mutex);
    return state_->current;
}

// Chooses the advice by cause: a refusal despite root rights points to a system policy, a group
// other than root's can be joined, and what remains needs administrator rights.
std::optional<AlertRequest> DriveList::accessAlert(const DriveLists& lists) {
    if (lists.refusedDevices.empty())
        return std::nullopt;
    // A user without rights is refused every device; a few names make the point.
    constexpr size_t kNamed = 5;
    std::string devices;
    for (size_t i = 0; i < lists.refusedDevices.size() && i < kNamed; ++i)
        devices += (i == 0 ? "" : ", ") + lists.refusedDevices[i];
    // Seven refused devices give five names followed by " and 2 more"; with exactly five nothing
    // is added.
    if (lists.refusedDevices.size() > kNamed)
        devices += " and " + std::to_string(lists.refusedDevices.size() - kNamed) + " more";
    if (lists.refusedAsRoot)
        return AlertRequest{
            "! Could not open drive",
            "Read access to %@ was refused although the program runs as root: a security policy "
            "of the system (the device rules of a container, SELinux or AppArmor) forbids it. "
            "Allow the program to read these devices in that policy.",
            "OK",
            {},
            {},
            {Value(devices)}};
    // Joining the owning group only helps when that group is not root's own.
    const std::string& group = lists.refusedGroup;
    if (group.empty() || group == "root")
        return AlertRequest{
            "! Could not open drive",
            "Read access to %@ was refused, so what they hold cannot be listed or recovered. Only the "
            "administrator may read these devices: start the program with administrator rights, for "
            "example through sudo or pkexec.",
            "OK",
            {},
            {},
            {Value(devices)}};
    // The text has two placeholders, so the values must stay in this order: the devices, then the
    // group.
    return AlertRequest{
        "! Could not open drive",
        "Read access to %@ was refused, so what they hold cannot be listed or recovered. Add your user "
        "to the group that owns the devices (\"%@\") and log in again, or start the program with "
        "administrator rights (for example through sudo or pkexec).",
        "OK",
        {},
        {},
        {Value(devices), Value(group)}};
}

// Says how flattenInto treats a key: 1 keeps name and value, 2 goes through newKeyForKey, 3 marks
// a group to open, and 0, for a key not listed, drops it. A new property needs an entry here to
// reach the lists, and with code 2 a case in newKeyForKey too.
int DriveList::valueRequired(const std::string& key) {
    static const std::map<std::string, int, std::less<>> codes = {
        {kContent, 2},
        {kPreferredBlockSize, 1},
        {kIOMediaIcon, 3},
        {kCFBundleIdentifier, 1},
        {kIOBundleResourceFile, 1},
        {kProtocolCharacteristics, 3},
        {kPhysicalInterconnect, 1},
        {kDeviceCharacteristics, 3},
        {kVendorIdentification, 1},
        {kProductIdentification, 1},
        {kProductRevisionLevel, 1},
        {kDeviceModel, 1},
        {kDeviceSerial, 1},
        {kDeviceRevision, 1},
        {kVendorName, 1},
        {kProductName, 1},
        {kModel, 2},
        {kSerialNumber, 2},
        {kRevision, 2},
        {kCardCharacteristics, 3},
        {kSize, 1},
        {kBSDName, 2},
        {kIOClass, 3},
    };
    auto it = codes.find(key);
    return it == codes.end() ? 0 : it->second;
}

// Gives the name and value a code 2 key is stored under. Content keeps its name while three of its
// values are translated; the others change their name, and "sdb" also becomes the path "/dev/sdb".
std::pair<std::string, Value> DriveList::newKeyForKey(const std::string& key, const Value& value) {
    if (key == kContent) {
        const std::string c = value.toString();
        if (c == kContentAppleHFSGuid)
            return {kContent, Value(kContentAppleHFS)};
        if (c == "Windows_FAT_32")
            return {kContent, Value(kContentFAT32)};
        if (c == "Windows_FAT_16")
            return {kContent, Value(kContentFAT16)};
        return {kContent, value};
    }
    if (key == kModel)
        return {kDeviceModel, value};
    if (key == kSerialNumber)
        return {kDeviceSerial, value};
    if (key == kRevision)
        return {kDeviceRevision, value};
    if (key == kBSDName)
        return {kPath, Value("/dev/" + value.toString())};
    // An empty name tells flattenInto to store nothing.
    return {{}, Value()};
}
