/*
 * Turns a filled disk or volume record into JSON text kept inside the record itself. The text is a
 * snapshot: changing a field afterwards leaves it stale until the store function runs again.
 */
#include "disks/disk_records.h"

#include <nlohmann/json.hpp>

namespace {

// Compact, UTF-8 unescaped; bytes that are not UTF-8 (a volume label can hold anything) are
// replaced rather than thrown on.
std::string CompactText(const nlohmann::json& object) {
    // Indent -1 puts everything on one line; the default strict handler would throw type_error on
    // a label byte such as a lone 0xE9, which here becomes U+FFFD.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

void StoreDiskJson(Disk& disk) {
    nlohmann::json j = nlohmann::json::object();
    j["id32"] = disk.id32;
    j["identifier"] = disk.identifier;
    j["name"] = disk.name;
    j["capacity"] = disk.capacity;
    j["blockSize"] = disk.blockSize;
    j["internal"] = disk.internal;
    j["writable"] = disk.writable;
    j["solidState"] = disk.solidState;
    j["SMARTStatus"] = disk.SMARTStatus;
    j["busProtocol"] = disk.busProtocol;
    // The disk's volumes, selection and SMART attributes and report stay out of this text.
    disk.json = CompactText(j);
}

void StoreVolumeJson(Volume& volume) {
    nlohmann::json j = nlohmann::json::object();
    j["name"] = volume.name;
    j["path"] = volume.path;
    j["resolvedPath"] = volume.resolvedPath;
    j["physicalDisk"] = volume.physicalDisk;
    j["writable"] = volume.writable;
    j["fusionDrive"] = volume.fusionDrive;
    j["capacity"] = volume.capacity;
    j["freeSpace"] = volume.freeSpace;
    j["encrypted"] = volume.encrypted;
    j["FSName"] = volume.FSName;
    // fileSystemAnswered is not written, so a reader of the text alone cannot tell an unknown
    // capacity from a real 0.
    volume.json = CompactText(j);
}
