/*
 * Loads an XML answer into the caller's document and reads text from it, going down one element
 * level per path step. Each step takes the first child element with a matching local name and
 * doesn't go back to try its siblings. The nodes are handles into the document, which must outlive
 * them.
 */
#include "crmkit/xml_path_internal.h"

#include <fmt/format.h>

namespace crmkit {
namespace {

pugi::xml_node childByLocalName(const pugi::xml_node& parent, std::string_view name) {
  for (pugi::xml_node child : parent.children())
    if (child.type() == pugi::node_element && XMLLocalName(child) == name) return child;
  return {};
}

}  // namespace

platform::Status XMLParse(std::string_view body, pugi::xml_document& doc) {
  // Blank text is kept so that an element holding only blanks reads as such.
  const pugi::xml_parse_result result = doc.load_buffer(
      body.data(), body.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
  if (!result) {
    return platform::Fail(
        fmt::format("XML syntax error at offset {}: {}", result.offset, result.description()));
  }
  if (!doc.document_element()) return platform::Fail("XML syntax error: no root element");
  return {};
}

std::string_view XMLLocalName(const pugi::xml_node& node) {
  std::string_view name = node.name();
  if (const size_t colon = name.find(':'); colon != std::string_view::npos)
    name.remove_prefix(colon + 1);
  return name;
}

std::string XMLText(const pugi::xml_node& root, std::string_view path) {
  pugi::xml_node node = root;
  while (!path.empty() && node) {
    const size_t sep = path.find('>');
    node = childByLocalName(node, path.substr(0, sep));
    // For "A>B" the first turn leaves "B" and the second leaves nothing. At the last name sep is
    // npos, and sep + 1 would wrap to 0 and search for that name again.
    path = sep == std::string_view::npos ? std::string_view() : path.substr(sep + 1);
  }
  std::string text;
  if (!node) return text;
  for (pugi::xml_node child : node.children())
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
      text += child.value();
  return text;
}

}  // namespace crmkit
