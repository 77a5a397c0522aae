// Gathering the input files: every argument is expanded into the files it
// names, a directory into every file below it. Each file adds one header line
// to the list text ("size TAB stored-name CR LF") and its full path, LF, to
// the path text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/text_buffer.h"
#include "codec/zorvix.h"
#include "platform/platform.h"

namespace zorvix {

class InputGatherer {
 public:
  InputGatherer(TextBuffer& list, TextBuffer& paths) : list_(list), paths_(paths) {}

  // Adds every file, link and folder that path names; stored names start at
  // stored_start of each full path. A folder is walked without following
  // the links it holds: each is stored as a link. Returns the number of
  // entries added (files, links and folders). A path that does not exist
  // adds nothing and prints nothing (the caller reports it); anything that
  // exists but must be left out is named in a warning.
  int32_t add_input_path(const std::string& path, size_t stored_start);

  // Warnings printed so far: files or directories that were left out.
  int warnings() const { return int(skipped_.size()); }
  // What they left out, each as messages show it.
  const std::vector<std::string>& skipped() const { return skipped_; }
  // Each file added, in the order of the list's lines: its stored name and
  // size, the header's line, and whether it is a link.
  const std::vector<ArchiveInput>& inputs() const { return inputs_; }
  // Every folder met, in the order met (a folder before what it holds).
  const std::vector<ArchiveFolder>& folders() const { return folders_; }
  // A link met in a folder: its target's text and its own time.
  struct Link {
    std::string target;
    int64_t mtime_ns = 0;
  };
  // The link that the index-th input is, or null for a file.
  const Link* link(size_t index) const {
    auto it = links_.find(index);
    return it == links_.end() ? nullptr : &it->second;
  }

 private:
  int32_t add_directory(const Directory& dir, const std::string& path, size_t stored_start);
  int32_t add_entry(const Directory& dir, const std::string& name, EntryKind kind, const std::string& path,
                    size_t stored_start);
  // Adds the open file f, found at path; closes it.
  int32_t add_file(std::FILE* f, const std::string& path, size_t stored_start);
  // Adds the link `name` below dir as a link: its target's text, never what
  // it leads to.
  int32_t add_link(const Directory& dir, const std::string& name, const std::string& path, size_t stored_start);
  // Adds a line to the list and the path text.
  void add_line(const std::string& path, const std::string& stored, int64_t size, bool link);
  // Whether the name below stored_start can be stored and extracted; when
  // not, a warning says why (unless quiet).
  bool storable_name(const std::string& path, size_t stored_start, bool quiet = false);
  void warn(const std::string& path, const std::string& reason);
  // Warns of a file that could not be opened (not a regular file, or the
  // system's reason) and adds nothing.
  int32_t left_out(const std::string& path, bool not_regular);

  // The first file stored under a name, and where it was found.
  struct Stored {
    FileId id;
    bool known = false;
    std::string path;
  };

  TextBuffer& list_;
  TextBuffer& paths_;
  // The directories being walked, outermost first: a directory that is one
  // of them loops back through a link.
  std::vector<FileId> open_directories_;
  std::map<std::string, Stored> stored_;
  std::vector<std::string> skipped_;
  std::vector<ArchiveInput> inputs_;
  std::vector<ArchiveFolder> folders_;
  std::map<size_t, Link> links_;
};

}  // namespace zorvix
