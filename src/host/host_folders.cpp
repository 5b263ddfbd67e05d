#include "host/host_folders.h"

#include <memory>

#include "platform/ini.h"
#include "platform/strings.h"
#include "host/host_link.h"
#include "xml/xml_reader.h"

namespace quarvel {

std::string GetInstallDirectory(THostLink& host) {
    TXMLStringReader reader(Trim(host.Send(ComposeHostRequest({"installdirectory"}))));
    std::unique_ptr<TXMLNode> root = reader.GetRootNode();
    // An answer holding no element at all (only comments) says no more than
    // an answer without the child: the install directory is empty.
    if (!root) return std::string();

    std::string directory;
    for (int i = 0; i < root->ChildCount(); ++i) {
        const TXMLNode* child = root->Child(i);
        if (child->Name() == "installdirectory") directory = child->Text();
    }
    return directory;
}

std::string GetTextureFolder(THostLink& host) {
    // The host's settings live beside it; the install directory is taken as
    // it comes, a separator always put between.
    std::string settingsFile = GetInstallDirectory(host) + "\\Vorna.ini";
    return ReadIniString(settingsFile, "Dirs", "texturefiles", "");
}

}  // namespace quarvel
