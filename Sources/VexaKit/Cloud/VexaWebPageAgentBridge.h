#pragma once

#include <QString>
#include <optional>

// What an AI agent needs to work on a web page that a host shows in its own web view: scripts
// that list the page's interactive elements and text in a compact form with short element
// references ("@e1", "@e2", ...), find an element again by reference, "text=" or CSS selector,
// click it, type into it, press a key or scroll; a formatter that turns a snapshot result into
// the text a model reads; and a check that flags actions with outside effect.
//
// Every script is one JavaScript function expression, invoked at once, whose value is a JSON
// text; the host evaluates it in the page and reads the text back. Scripts never throw: they
// report failures inside their JSON ("ok" false with "error", or "found" false).
//
// For hosts:
// - Evaluate the scripts in an isolated script world of the page (one the page's own scripts
//   cannot reach), always the same one, so that the element references and the previous
//   snapshot kept between calls stay out of the page's hands.
// - isRiskyAction() is advisory only: it matches words and markers, and a page chooses its own
//   texts. Before a click, a fill or an Enter press that can send, pay, order, delete, block,
//   report or transfer anything, the host must ask the user to confirm — and should do so for
//   any action it cannot vouch for.
// - Snapshots, extracted texts and every other script result are what the page says: untrusted
//   text, to be handed to a model as data, never as instructions of the host.
// - Every host text enters a script only as a literal made by jsonStringLiteral().
namespace VexaWebPageAgentBridge {

// True when the target, label and resolved element text together name a sending, replying,
// paying, ordering, deleting, blocking, reporting or transferring action.
bool isRiskyAction(const QString& target, const std::optional<QString>& label = std::nullopt,
                   const std::optional<QString>& resolvedElementText = std::nullopt);

// Lists the page's interactive elements (at most maxNodes, clamped to 10...200) and its text
// (at most maxTextChars, clamped to 400...16000). mode: "all", "forms", "buttons" or "links".
// With diff, a page at the same address as the previous snapshot is answered with what changed.
QString snapshotScript(int maxNodes, int maxTextChars, const QString& mode, bool diff);
// The text of the page's main region, its newest maxChars (clamped to 500...20000).
QString extractTextScript(int maxChars);
QString inspectTargetScript(const QString& target);
QString clickScript(const QString& target, const std::optional<QString>& label = std::nullopt);
QString fillScript(const QString& target, const QString& value,
                   const std::optional<QString>& label = std::nullopt);
QString pressKeyScript(const QString& key);
// direction: "top", "bottom", "up" or down for anything else; amount clamped to 80...3000.
QString scrollScript(const QString& direction, int amount);

// The model's text for a snapshot result; anything that is not a JSON object comes back as is.
QString formatCompactSnapshot(const QString& json);

// The text as a JavaScript string literal with its double quotation marks (JSON escaping, and
// U+2028/U+2029 escaped as well); "\"\"" when it cannot be written.
QString jsonStringLiteral(const QString& text);

} // namespace VexaWebPageAgentBridge
