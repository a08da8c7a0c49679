/*
 * The strings are a file format: the archiver writes them and the unarchiver looks for the same
 * ones, so changing a value makes archives already written unreadable.
 */
#pragma once

#include <cstdint>

// Names of the keyed-archive layout, shared by the archiver and the unarchiver.
namespace keyed_archive {

inline constexpr const char* kArchiverKey = "$archiver";
inline constexpr const char* kArchiverName = "NSKeyedArchiver";
inline constexpr const char* kVersionKey = "$version";
// The unarchiver accepts exactly this number.
inline constexpr uint64_t kVersion = 100000;
inline constexpr const char* kTopKey = "$top";
inline constexpr const char* kRootKey = "root";
inline constexpr const char* kObjectsKey = "$objects";
// Text of entry 0 of "$objects", which makes UID 0 the null reference.
inline constexpr const char* kNull = "$null";
inline constexpr const char* kClass = "$class";
inline constexpr const char* kClassName = "$classname";
inline constexpr const char* kClasses = "$classes";

// The archiver writes only NSArray, NSDictionary and NSDate from this group; the other class names
// are accepted when reading.
inline constexpr const char* kNSArray = "NSArray";
inline constexpr const char* kNSMutableArray = "NSMutableArray";
inline constexpr const char* kNSSet = "NSSet";
inline constexpr const char* kNSMutableSet = "NSMutableSet";
inline constexpr const char* kNSDictionary = "NSDictionary";
inline constexpr const char* kNSMutableDictionary = "NSMutableDictionary";
inline constexpr const char* kNSString = "NSString";
inline constexpr const char* kNSMutableString = "NSMutableString";
inline constexpr const char* kNSData = "NSData";
inline constexpr const char* kNSMutableData = "NSMutableData";
inline constexpr const char* kNSDate = "NSDate";
// Members of an array or set, or the values of a dictionary, matched by position with "NS.keys".
inline constexpr const char* kNSObjects = "NS.objects";
inline constexpr const char* kNSKeys = "NS.keys";
inline constexpr const char* kNSStringKey = "NS.string";
inline constexpr const char* kNSDataKey = "NS.data";
inline constexpr const char* kNSTime = "NS.time";

} // namespace keyed_archive
