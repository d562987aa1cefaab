#pragma once

// This user's lock on a drive folder, and the record beside it of what this user's runs made there.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// This user's lock on one drive folder, which keeps this user's installations onto it apart: a lock
// file in the user's private folder named after the drive (see nameOf), so no other account can take
// it. Held while the object lives. Beside it lies the record of what this user's runs made on that
// drive folder and of the files they installed there (only what is identical to those is ever
// removed from the drive).
class DriveLock {
  public:
    // Takes the lock for the folder held by `driveFd`; null when it cannot be taken, with `busy` set
    // when another run holds it and the reason in `why` otherwise. What stands at the lock's name and
    // is not this user's own regular file (a link, a pipe, another account's file, a second link of a
    // file) is moved aside in the private folder, kept, and a lock file of the user's made instead.
    static std::shared_ptr<DriveLock> take(int driveFd, bool& busy, std::string& why);
    ~DriveLock();
    DriveLock(const DriveLock&) = delete;
    DriveLock& operator=(const DriveLock&) = delete;
    // Whether it is the lock of the folder with this device and inode.
    bool covers(std::uint64_t device, std::uint64_t inode) const {
        return device == device_ && inode == inode_;
    }
    // The private folder the lock files lie in.
    static std::string folder();
    // "drive-<id>", the name of the lock and record of the drive folder held by `driveFd`: the id is
    // kept in the file ".vorn-drive-id" at the folder's top, written by the first run, so it travels
    // with the drive whatever device number it gets; the folder's device and inode where that file
    // can be neither read nor made.
    static std::string nameOf(int driveFd);
    // How often a record was written in this process (tests count the writes of one run).
    static std::size_t recordWritesForTesting();
    // The record of what this user's runs made on the drive folder: empty when there is none yet, or
    // when it is not this user's file closed to others (then with the reason in `why`).
    std::string readRecord(std::string& why) const;
    // Writes the record beside it and renames it into place; false with errno when it cannot.
    bool writeRecord(const std::string& text) const;

  private:
    DriveLock(int fd, int place, std::uint64_t device, std::uint64_t inode, std::string name)
        : fd_(fd), place_(place), device_(device), inode_(inode), name_(std::move(name)) {}
    std::string recordName() const { return name_ + ".made"; }
    int fd_, place_;
    std::uint64_t device_, inode_;
    std::string name_;
};
