// The manifest of a small archive for our pst_writer: one chain of nested
// folders below the root, the last of them holding a few plain messages.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "archive/pstwrite/manifest_writer.h"

namespace tovrin::testing {

// A message as these archives hold it: from "n" <a@example.org>, read, dated
// 2020-01-02T03:04:05Z, with no recipients.
struct ChainMessage {
  std::string subject;
  std::string plain;  // left out when empty
  std::string html;   // left out when empty
  std::vector<std::pair<std::string, std::string>> files;  // attachments: the file's path, the name
  std::vector<ManifestWriter::Prop> props;                   // raw properties, over the ones above
};

// `chain` names the folders from the top down; the root holds no messages.
inline std::string FolderChainManifest(const std::vector<std::string>& chain,
                                       const std::vector<ChainMessage>& messages) {
  ManifestWriter manifest;
  manifest.BeginManifest();
  manifest.BeginRoot();
  manifest.BeginMessages();
  manifest.EndArray();
  manifest.BeginFolders();
  for (size_t i = 0; i < chain.size(); ++i) {
    manifest.BeginFolder(chain[i]);
    manifest.BeginMessages();
    if (i + 1 == chain.size()) {
      for (const ChainMessage& m : messages) {
        manifest.BeginMessage(m.subject);
        if (!m.html.empty()) manifest.BodyHtml(m.html);
        if (!m.plain.empty()) manifest.BodyPlain(m.plain);
        manifest.From("n", "a@example.org");
        manifest.BeginRecipients();
        manifest.EndArray();
        manifest.Date("2020-01-02T03:04:05Z");
        manifest.Read(true);
        manifest.BeginAttachments();
        for (const auto& [path, name] : m.files) {
          manifest.BeginFileAttachment(path, name, "", "");
          manifest.EndObject();
        }
        manifest.EndArray();
        if (!m.props.empty()) {
          manifest.BeginProps();
          for (const ManifestWriter::Prop& prop : m.props) manifest.WriteProp(prop);
          manifest.EndArray();
        }
        manifest.EndMessage();
      }
    }
    manifest.EndArray();
    manifest.BeginFolders();
  }
  // Each folder's sub-folders and the folder itself, the root's last.
  for (size_t i = 0; i <= chain.size(); ++i) {
    manifest.EndArray();
    manifest.EndFolder();
  }
  manifest.EndManifest();
  return manifest.Take();
}

}  // namespace tovrin::testing
