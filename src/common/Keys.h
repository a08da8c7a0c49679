/*
 * Holds the texts by which dictionaries are filled and read, so that writer and reader meet on one
 * spelling. A mistyped constant name fails to compile, whereas a mistyped literal would merely
 * miss its entry. The constants are C string pointers: compare them as text, since == between two
 * pointers compares addresses. Several groups use similar words for different keys, so choose by
 * group and not by wording alone.
 */
#pragma once

// Dictionary keys and fixed texts, defined once and used by name everywhere else.
namespace keys {

// DriveDictionary and VolumeDictionary.
inline constexpr const char* kPath = "Path";
// Size, Preferred Block Size, Content, BSD Name and Writable are spelled as IOKit spells the
// properties of a media object, so changing one would break a lookup by that name in the registry.
inline constexpr const char* kSize = "Size";
inline constexpr const char* kPreferredBlockSize = "Preferred Block Size";
inline constexpr const char* kContent = "Content";
// diskTitle reads this key and the next two, in this order, to build a disk's title. They differ
// from the registry names "Model", "Serial Number" and "Revision" further down; a value stored
// under those does not reach the title.
inline constexpr const char* kDeviceModel = "device model";
inline constexpr const char* kDeviceSerial = "device serial";
inline constexpr const char* kDeviceRevision = "device revision";
inline constexpr const char* kWhetherDiskDict = "WhetherDiskDict";
inline constexpr const char* kWhetherVolume = "WhetherVolume";
inline constexpr const char* kChildrenVolumeArray = "Children Volume Array";
inline constexpr const char* kVolumeName = "Volume Name";
inline constexpr const char* kVolumeStart = "Volume Start";
inline constexpr const char* kVolumeSizeInSectors = "Volume Size In Sectors";
inline constexpr const char* kVolumeScanType = "Volume Scan Type";
inline constexpr const char* kParentDrivePath = "Parent Drive Path";
inline constexpr const char* kJournaled = "journaled";
inline constexpr const char* kSupportFileSystemRecovery = "supportFileSystemRecovery";
inline constexpr const char* kMountedPath = "Mounted Path";
// Three path keys sit side by side in this group: "Path", "Mounted Path" and "Volume Path". They
// are separate entries, and setting one leaves the others as they were.
inline constexpr const char* kVolumePath = "Volume Path";
inline constexpr const char* kFileSystem = "fileSystem";
inline constexpr const char* kHFSVolumeStart = "HFSVolumeStart";
inline constexpr const char* kVolumeAndDriveIndex = "Volume and Drive Index";
// The lower-case "disk" here and "child" in the next key are part of the text; dictionary lookups
// by these names depend on the exact case.
inline constexpr const char* kTotalVolumesInADisk = "Total Volumes in a disk";
inline constexpr const char* kIndexOfChildVolume = "Index of child Volume";
// This name and CFBundleIdentifier are system spellings: IOKit describes a medium's icon by a
// bundle identifier and a resource file name.
inline constexpr const char* kIOBundleResourceFile = "IOBundleResourceFile";
inline constexpr const char* kBundlePath = "bundle path";
inline constexpr const char* kCFBundleIdentifier = "CFBundleIdentifier";
inline constexpr const char* kWhetherAlternateSector = "WhetherAlternateSector";
inline constexpr const char* kVolumeValidity = "Volume Validity";
inline constexpr const char* kBSDName = "BSD Name";
inline constexpr const char* kWritable = "Writable";

// ScanProgressUpdate.
inline constexpr const char* kProgressStatus = "Progress Status";
inline constexpr const char* kProgressType = "Progress Type";
// The Bar keys belong to scan progress updates. The interface requests have their own "minValue",
// "maxValue", "doubleValue" and "incrementBy" for a progress indicator, and the two sets are not
// interchangeable.
inline constexpr const char* kBarMinValue = "BarMinValue";
inline constexpr const char* kBarMaxValue = "BarMaxValue";
inline constexpr const char* kBarDoubleValue = "BarDoubleValue";
inline constexpr const char* kBarIncrement = "BarIncrement";
// Written without blanks, unlike "Time Remaining For SubTask" of the lost-volume scan, so the two
// progress dictionaries need their own constants.
inline constexpr const char* kTimeRemaining = "TimeRemaining";
inline constexpr const char* kPercentDone = "Percent Done";
inline constexpr const char* kTotalSize = "Total Size";
inline constexpr const char* kSizeDone = "Size Done";
inline constexpr const char* kFolders = "Folders";
inline constexpr const char* kFiles = "Files";
inline constexpr const char* kEntriesFound = "Entries Found";
inline constexpr const char* kData = "Data";
inline constexpr const char* kStartAnimation = "Start Animation";
inline constexpr const char* kStopAnimation = "Stop Animation";
// This is a key, while "Tree Completed ..." below is a status text that goes in as a value.
inline constexpr const char* kTreeComplete = "Tree Complete";
// Texts the scan workers put under those keys.
inline constexpr const char* kStatusDefault = "default";
// The dots follow the word directly here but come after a blank in the next texts; code that
// compares a status has to match that exactly.
inline constexpr const char* kStatusSearchingLostFiles = "Searching lost files...";
inline constexpr const char* kStatusTreeCompleted = "Tree Completed ...";
inline constexpr const char* kStatusRearrangingExtraExtents = "Rearranging extra extents ...";
inline constexpr const char* kTimeCalculating = "Calculating ...";
// The lost-volume scan's progress dictionary.
inline constexpr const char* kTimeRemainingForSubTask = "Time Remaining For SubTask";
inline constexpr const char* kVolumesFound = "Volumes Found";
// The lost-volume scan marks its end under this key, not under "Tree Complete" of the other
// progress dictionary.
inline constexpr const char* kScanComplete = "Scan Complete";

// Content texts.
inline constexpr const char* kContentExFAT = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
// The container is known by its GPT type GUID and not by the short text "APFS" below, so a test
// for one does not match the other.
inline constexpr const char* kContentAPFSContainer = "41504653-0000-11AA-AA11-00306543ECAC";
inline constexpr const char* kContentAPFS = "APFS";
// This text is a prefix of "Apple_HFSX": compare the whole string where the two must be told
// apart, as a prefix test accepts both.
inline constexpr const char* kContentAppleHFS = "Apple_HFS";
inline constexpr const char* kContentAppleHFSX = "Apple_HFSX";

// Scan-mode texts of a tree scan.
inline constexpr const char* kNormalScan = "Normal Scan";
inline constexpr const char* kAdvancedScan = "Advanced Scan";

// Registry properties of a storage medium and its device, and the texts the drive list
// derives from them.
inline constexpr const char* kPhysicalInterconnect = "Physical Interconnect";
inline constexpr const char* kVendorIdentification = "Vendor Identification";
inline constexpr const char* kProductIdentification = "Product Identification";
inline constexpr const char* kProductRevisionLevel = "Product Revision Level";
inline constexpr const char* kVendorName = "Vendor Name";
inline constexpr const char* kProductName = "Product Name";
inline constexpr const char* kModel = "Model";
inline constexpr const char* kSerialNumber = "Serial Number";
inline constexpr const char* kRevision = "Revision";
inline constexpr const char* kIOMediaIcon = "IOMediaIcon";
// In the IOKit registry this and "Device Characteristics" name nested dictionaries, so properties
// such as "Physical Interconnect" or "Product Name" are looked up inside them and not beside them.
inline constexpr const char* kProtocolCharacteristics = "Protocol Characteristics";
inline constexpr const char* kDeviceCharacteristics = "Device Characteristics";
inline constexpr const char* kCardCharacteristics = "Card Characteristics";
inline constexpr const char* kIOClass = "IOClass";
inline constexpr const char* kBundleIdentifier = "bundle identifier";
inline constexpr const char* kStorageFamilyBundle = "com.apple.iokit.IOStorageFamily";
inline constexpr const char* kRemovableIcon = "Removable.icns";
inline constexpr const char* kExternalIcon = "External.icns";
inline constexpr const char* kInternalIcon = "Internal.icns";
// A real three-letter text, not a null pointer or an empty string; a test for emptiness does not
// recognise it.
inline constexpr const char* kNoBundlePath = "nil";
// The GUID form of the HFS content type. It never equals "Apple_HFS", so code that accepts both
// forms has to test for both.
inline constexpr const char* kContentAppleHFSGuid = "48465300-0000-11AA-AA11-00306543ECAC";
inline constexpr const char* kContentFAT12 = "FAT12";
inline constexpr const char* kContentFAT16 = "FAT16";
inline constexpr const char* kContentFAT32 = "FAT32";

// Partitions read from a map or found by the lost-volume scan.
inline constexpr const char* kSerial = "Serial";
inline constexpr const char* kFoundColumn = "Found Column";
inline constexpr const char* kValidityColumn = "Validity Column";
// Compare grades as whole texts: "Valid" is also contained in "Partial Valid", so a substring
// search would confuse them.
inline constexpr const char* kGradeValid = "Valid";
inline constexpr const char* kGradePartialValid = "Partial Valid";
inline constexpr const char* kGradeInvalid = "Invalid";
inline constexpr const char* kAPFSContainerName = "APFS Container";
inline constexpr const char* kUnlabelVolume = "Unlabel Volume";

// Interface request dictionaries (values naming interface objects are their object names).
inline constexpr const char* kButton = "button";
inline constexpr const char* kSetEnabled = "setEnabled";
inline constexpr const char* kSetHidden = "setHidden";
inline constexpr const char* kSetTitle = "setTitle";
inline constexpr const char* kSetImage = "setImage";
inline constexpr const char* kSetAlternateImagesState = "setAlternateImagesState";
inline constexpr const char* kResetButton = "resetButton";
inline constexpr const char* kTextField = "textField";
inline constexpr const char* kTextFieldString = "textField String";
inline constexpr const char* kSheetWindow = "sheetWindow";
inline constexpr const char* kParentWindow = "parentWindow";
inline constexpr const char* kProgressIndicator = "progressIndicator";
inline constexpr const char* kSetIndeterminate = "setIndeterminate";
inline constexpr const char* kAnimation = "animation";
inline constexpr const char* kMinValue = "minValue";
inline constexpr const char* kMaxValue = "maxValue";
inline constexpr const char* kDoubleValue = "doubleValue";
inline constexpr const char* kIncrementBy = "incrementBy";
// The alert keys from here on are read from the request given to showAlertPanelWithData;
// runAlertPanel takes an AlertRequest structure instead.
inline constexpr const char* kAlertTitle = "title";
inline constexpr const char* kAlertBody = "body";
inline constexpr const char* kAlertDefaultButton = "defaultButton";
inline constexpr const char* kAlertAlternateButton = "alternateButton";
inline constexpr const char* kAlertOtherButton = "otherButton";
// The answer Escape gives (an AlertButton as an integer); absent: the default button's.
inline constexpr const char* kAlertEscapeButton = "escapeButton";

}  // namespace keys
