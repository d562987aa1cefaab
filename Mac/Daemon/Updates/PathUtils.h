#pragma once

#include <string>

#include "platform/core/RaisedRights.h"

namespace Velmora::VDeviceMgr::VUpdater::PathUtils {

// The folder holding the downloaded packages and their records: beside the installed bundle, or
// in the user's own cache folder when the application runs from elsewhere (never in a temporary
// folder that other accounts can write to). Not created here.
std::string GetUpdatesFolder();

// Opens a folder of update files, made 0700 when missing: it and every folder above it, from the
// home folder (or the root) down, is opened without following a link and must be the user's own
// (the system's above the home), and its mode goes back to 0700 through its descriptor. Anything
// else is refused with a log line (invalid descriptor); nothing is made or changed through a link.
platform::raised::UniqueFd OpenUpdatesFolder(const std::string& folder);

// Reads the record `name` of the folder: a link, pipe, device or folder in its place is not read
// (a log line says what is there); false then, as for a missing file.
bool ReadUpdatesRecord(int folderFd, const std::string& folder, const std::string& name, std::string& text);
// Replaces the record `name` of the folder by a new file written beside it; a link or pipe in its
// place goes, its target untouched. False, with a log line, when it cannot be written.
bool WriteUpdatesRecord(int folderFd, const std::string& folder, const std::string& name,
                        const std::string& text);
// Moves the record `name` of the folder aside, beside it as "<name><suffix>" (then "-2", "-3" ... when
// the name is taken), without following a link. Answers the new name; empty when it could not move.
std::string KeepUpdatesRecordAside(int folderFd, const std::string& name, const std::string& suffix);
// Opens the record `name` for appending (made 0600 when missing); a link, pipe or device in its
// place is replaced by a new file with a log line, a folder refused with one (-1).
int OpenUpdatesRecordForAppending(int folderFd, const std::string& folder, const std::string& name);

}  // namespace Velmora::VDeviceMgr::VUpdater::PathUtils
