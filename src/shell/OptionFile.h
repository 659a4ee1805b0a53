#pragma once
// "option.ini": the user's settings between runs. Two layers: an optional copy beside the program with
// preset values, never written, and the user's copy in the per-user settings folder, which wins and
// takes every write. Nothing is cached: each read looks at the files as they are on disk.

#include "shell/IniFile.h"

#include <optional>
#include <string>

namespace qm {

class TOptionFile {
  public:
    // fileName: "option.ini". The folders default to the program's folder that holds the file
    // (tools::ProgramDirOf) and the user's settings folder (created when missing; the program's folder
    // when there is none).
    explicit TOptionFile(std::string fileName, std::string programDir = {}, std::string userDir = {});

    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    // An integer value (decimal, or hexadecimal after "0x"): non-zero is true. Other texts give def.
    bool ReadBool(const std::string& section, const std::string& key, bool def) const;
    // Write the user file only, changing the key's line and nothing else (SetIniValue), through a
    // temporary file; false when it could not be written (the old file is then unchanged).
    bool WriteString(const std::string& section, const std::string& key, const std::string& value);
    bool WriteBool(const std::string& section, const std::string& key, bool value);

    const std::string& UserPath() const { return userPath_; }

  private:
    std::optional<std::string> Lookup(const std::string& section, const std::string& key) const;
    std::string defaultsPath_; // empty when the program's folder has no such file
    std::string userPath_;
};

} // namespace qm
