/*
 * Builds JavaScript texts that read or act on a web page, and turns the JSON of a snapshot into
 * compact plain text; it runs no script itself. Each builder clamps or quotes its arguments into
 * constants, and `script` joins them with shared helpers and one body into a single expression
 * that yields JSON text. The scripts share state through the page's window: a snapshot stores
 * elements under refs such as @e3, which later inspect, click and fill scripts look up, so the
 * snapshot has to run first. isRiskyAction is a separate word check that the builders do not call,
 * so applying it before a click is up to the caller.
 */
#include "Cloud/VexaWebPageAgentBridge.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace {

// Built on the first call and shared afterwards. Entries must be lower case, because isRiskyAction
// lowers its text before comparing; several Turkish words are also listed in plain ASCII spelling
// for pages that write them so.
const QStringList& riskyButtonPatterns()
{
    static const QStringList patterns{
        QStringLiteral("send"),         QStringLiteral("gönder"),
        QStringLiteral("gonder"),       QStringLiteral("reply"),
        QStringLiteral("yanıtla"),      QStringLiteral("pay"),
        QStringLiteral("öde"),          QStringLiteral("ode"),
        QStringLiteral("checkout"),     QStringLiteral("buy"),
        QStringLiteral("satın al"),     QStringLiteral("satin al"),
        QStringLiteral("purchase"),     QStringLiteral("order"),
        QStringLiteral("sipariş"),      QStringLiteral("delete"),
        QStringLiteral("sil"),          QStringLiteral("remove"),
        QStringLiteral("kaldır"),       QStringLiteral("kaldir"),
        QStringLiteral("block"),        QStringLiteral("engelle"),
        QStringLiteral("report"),       QStringLiteral("şikayet"),
        QStringLiteral("transfer"),     QStringLiteral("confirm payment"),
        QStringLiteral("onayla ve öde")};
    return patterns;
}

// Helpers every script shares; they follow the input constants of each script.
const char* const commonHelpers = R"JS(
  const __clean = (s) => String(s == null ? '' : s).replace(/\s+/g, ' ').trim();
  const __cut = (s, n) => (s.length > n ? s.slice(0, n) + '\u2026' : s);
  const __visibleText = (el) => {
    const inner = __clean(el.innerText);
    return inner || __clean(el.textContent);
  };
  const __findTarget = (target) => {
    const t = String(target == null ? '' : target);
    if (t.trim() === '') return null;
    if (t.startsWith('@')) {
      const ref = /^@\d+$/.test(t) ? '@e' + t.slice(1) : t;
      const map = window.__vexaRefMap;
      const el = map && typeof map.get === 'function' ? map.get(ref) : null;
      return el && el.isConnected ? el : null;
    }
    if (t.slice(0, 5).toLowerCase() === 'text=') {
      const needle = t.slice(5).trim().toLowerCase();
      if (!needle) return null;
      let best = null;
      let bestText = '';
      const candidates = document.querySelectorAll(
        'a, button, [role="button"], [role="listitem"], [role="row"], span, div');
      for (const el of candidates) {
        const text = __clean(el.innerText || el.getAttribute('aria-label') || '').toLowerCase();
        if (text === needle) return el;
        if (text.includes(needle) && (!best || text.length < bestText.length)) {
          best = el;
          bestText = text;
        }
      }
      return best;
    }
    try { return document.querySelector(t); } catch (e) { return null; }
  };
  const __showRing = (el, badge) => {
    try {
      const r = el.getBoundingClientRect();
      if (!r || r.width < 2 || r.height < 2 || !document.body) return;
      const old = document.getElementById('__vexaAgentHighlightRing');
      if (old) old.remove();
      const ring = document.createElement('div');
      ring.id = '__vexaAgentHighlightRing';
      const left = Math.max(0, r.left - 3);
      const top = Math.max(0, r.top - 3);
      Object.assign(ring.style, {
        position: 'fixed', left: left + 'px', top: top + 'px',
        width: (r.right + 3 - left) + 'px', height: (r.bottom + 3 - top) + 'px',
        boxSizing: 'border-box', border: '2px solid #38E8FF', borderRadius: '8px',
        boxShadow: '0 0 0 3px rgba(56,232,255,0.22), 0 4px 16px rgba(0,0,0,0.28)',
        pointerEvents: 'none', zIndex: '2147483647', opacity: '1',
        transition: 'opacity 0.35s ease-out'
      });
      if (badge) {
        const pill = document.createElement('div');
        pill.textContent = 'AI \u00b7 ' + String(badge).slice(0, 36);
        Object.assign(pill.style, {
          position: 'absolute', left: '0px', top: '-22px', color: '#38E8FF',
          background: '#071921', border: '1px solid rgba(56,232,255,0.65)',
          borderRadius: '999px', padding: '2px 8px', fontSize: '10px', fontWeight: '600',
          fontFamily: 'system-ui, -apple-system, sans-serif', whiteSpace: 'nowrap',
          boxShadow: '0 2px 8px rgba(0,0,0,0.35)'
        });
        ring.appendChild(pill);
      }
      document.body.appendChild(ring);
      setTimeout(() => { try { ring.style.opacity = '0'; } catch (e) {} }, 1250);
      setTimeout(() => { try { ring.remove(); } catch (e) {} }, 1650);
    } catch (e) {}
  };
)JS";

// Lists visible interactive elements and the page's text. `roots` grows while it is walked, so
// open shadow roots inside others are reached too; the search for more stops once 40 are known.
// Refs count listed elements, not candidates: after two listed ones the next is @e3, whatever
// hidden ones lay between. The ref map is replaced on each run, so refs from an earlier snapshot
// no longer name the same elements. A filled password field is shown as four bullets, which gives
// away neither its text nor its length.
const char* const snapshotBody = R"JS(
  const roots = [document];
  for (let i = 0; i < roots.length; i++) {
    if (roots.length >= 40) break;
    for (const el of roots[i].querySelectorAll('*')) {
      if (el.shadowRoot && !roots.includes(el.shadowRoot)) roots.push(el.shadowRoot);
    }
  }
  const queries = {
    all: 'a[href], button, input, textarea, select, [role="button"], [role="textbox"], ' +
         '[role="listitem"], [role="row"], [contenteditable="true"], [tabindex="0"]',
    forms: 'input, textarea, select, [role="textbox"], [contenteditable="true"], ' +
           'button[type="submit"]',
    buttons: 'button, [role="button"], input[type="submit"], input[type="button"]',
    links: 'a[href]'
  };
  const query = Object.prototype.hasOwnProperty.call(queries, MODE) ? queries[MODE] : queries.all;
  window.__vexaRefMap = new Map();
  const isVisible = (el) => {
    const r = el.getBoundingClientRect();
    if (!r) return false;
    const cs = getComputedStyle(el);
    if (cs.display === 'none' || cs.visibility === 'hidden' || parseFloat(cs.opacity) === 0)
      return false;
    return r.width > 1 && r.height > 1;
  };
  const taken = new Set();
  const elements = [];
  outer: for (const root of roots) {
    for (const el of root.querySelectorAll(query)) {
      if (elements.length >= MAX_NODES) break outer;
      if (taken.has(el)) continue;
      taken.add(el);
      if (!isVisible(el)) continue;
      const tag = el.tagName.toLowerCase();
      const aria = __cut(__clean(el.getAttribute('aria-label') || el.getAttribute('title') || ''), 80);
      const placeholder = __cut(__clean(el.getAttribute('placeholder') || ''), 60);
      const visible = __cut(__visibleText(el), 90);
      let value = '';
      if (tag === 'input' || tag === 'textarea' || tag === 'select') {
        const raw = String(el.value == null ? '' : el.value);
        if (tag === 'input' && String(el.type).toLowerCase() === 'password')
          value = raw ? '\u2022\u2022\u2022\u2022' : '';
        else
          value = __cut(__clean(raw), 60);
      }
      const label = aria || visible || placeholder || __clean(el.getAttribute('data-testid') || '');
      const editable = el.isContentEditable === true;
      if (!label && tag !== 'input' && tag !== 'textarea' && !editable) continue;
      const role = (el.getAttribute('role') || '').toLowerCase();
      let kind = tag;
      if (editable || role === 'textbox') kind = 'textbox';
      else if (role === 'button') kind = 'button';
      else if (tag === 'input' && el.hasAttribute('type'))
        kind = 'input:' + el.getAttribute('type').toLowerCase();
      const ref = '@e' + (elements.length + 1);
      window.__vexaRefMap.set(ref, el);
      let line = ref + ' [' + kind + ']';
      if (label) line += ' "' + label + '"';
      if (value) line += ' val="' + value + '"';
      if (el.disabled === true) line += ' (disabled)';
      elements.push(line);
    }
  }
  const textRoot = document.querySelector('main, [role="main"], #main') || document.body;
  const lines = String((textRoot && textRoot.innerText) || '').split(/[\r\n]+/)
    .map((l) => __clean(l)).filter((l) => l.length > 0);
  let text = lines.join('\n');
  if (text.length > MAX_TEXT) text = text.slice(0, MAX_TEXT) + '\n\u2026[truncated]';
  const url = String(location.href);
  const title = String(document.title || '');
  const prev = window.__vexaLastSnapshot;
  window.__vexaLastSnapshot = { url: url, title: title, elements: elements, lines: lines };
  if (DIFF && prev && prev.url === url) {
    const prevElements = new Set(prev.elements || []);
    const current = new Set(elements);
    const added = elements.filter((l) => !prevElements.has(l));
    let removed = 0;
    for (const l of prevElements) if (!current.has(l)) removed++;
    const prevLines = new Set(prev.lines || []);
    const addedLines = lines.filter((l) => !prevLines.has(l));
    let addedText = addedLines.join('\n');
    if (addedText.length > MAX_TEXT) addedText = addedText.slice(addedText.length - MAX_TEXT);
    const unchanged = added.length === 0 && removed === 0 && addedLines.length === 0 &&
      prev.title === title;
    return JSON.stringify({ ok: true, isDiff: true, unchanged: unchanged, title: title, url: url,
      nodeCount: elements.length, addedElements: added, removedCount: removed,
      addedText: addedText });
  }
  return JSON.stringify({ ok: true, isDiff: false, title: title, url: url,
    nodeCount: elements.length, elements: elements, text: text });
)JS";

// Keeps the last MAX characters, not the first, so in a long conversation the newest lines at the
// bottom survive. With a selector list querySelector returns the first match in document order, so
// the order of the selectors gives none of them priority; the body serves when none matches.
const char* const extractTextBody = R"JS(
  const root = document.querySelector('#main, main, [role="main"], .messages-layout, ' +
    '[data-testid="conversation-panel-messages"]') || document.body;
  const lines = String((root && root.innerText) || '').split(/[\r\n]+/)
    .map((l) => __clean(l)).filter((l) => l.length > 0);
  let text = lines.join('\n');
  if (text.length > MAX) text = text.slice(text.length - MAX);
  return JSON.stringify({ ok: true, title: String(document.title || ''),
    url: String(location.href), text: text });
)JS";

// Resolves a target as click and fill do, but changes nothing. The label joins aria-label, title,
// data-testid and up to 80 characters of visible text, so words that appear in only one of them
// are still reported. A target that is not found answers with `found` false and an empty label.
const char* const inspectBody = R"JS(
  const el = __findTarget(TARGET);
  if (!el) return JSON.stringify({ ok: false, found: false, label: '' });
  const parts = [el.getAttribute('aria-label'), el.getAttribute('title'),
    el.getAttribute('data-testid'), __visibleText(el).slice(0, 80)]
    .filter((p) => p != null && String(p).length > 0);
  return JSON.stringify({ ok: true, found: true, tag: el.tagName.toLowerCase(),
    label: parts.join(' ') });
)JS";

// The order matters: the element is scrolled into view at once, without animation, so that the
// ring is drawn at its final place, and the label is read before the click, which may change or
// remove the element. Failures to scroll or focus are ignored, while an error thrown by the click
// itself is reported. `ok` says that the click was issued, not that the page did anything.
const char* const clickBody = R"JS(
  const el = __findTarget(TARGET);
  if (!el) return JSON.stringify({ ok: false, error: 'Target not found: ' + TARGET });
  try { el.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' }); } catch (e) {}
  try { el.focus(); } catch (e) {}
  const label = __clean(el.getAttribute('aria-label') || el.innerText || el.tagName).slice(0, 80);
  __showRing(el, BADGE || label || 'Click');
  try {
    el.click();
  } catch (e) {
    return JSON.stringify({ ok: false, error: String(e && e.message ? e.message : e) });
  }
  return JSON.stringify({ ok: true, clicked: label });
)JS";

// When the target is not found, the composer selectors are tried one by one, so here their order
// is a priority. Rich-text fields have their whole content selected first, so the insertion
// replaces it; direct assignment with an input event is the fallback. For plain fields the value
// goes through the prototype's setter, because frameworks such as React put their own `value`
// property on the element and would otherwise see no change when the input event arrives. Nothing
// is submitted.
const char* const fillBody = R"JS(
  let el = __findTarget(TARGET);
  if (!el) {
    const composers = ['footer [contenteditable="true"][role="textbox"]',
      '[data-testid="conversation-compose-box-input"]', '#editable-message-text',
      '[role="textbox"][contenteditable="true"]', 'textarea', 'input[type="text"]',
      'input[type="search"]'];
    for (const selector of composers) {
      el = document.querySelector(selector);
      if (el) break;
    }
  }
  if (!el) return JSON.stringify({ ok: false, error: 'Input element not found: ' + TARGET });
  try { el.scrollIntoView({ block: 'center', behavior: 'instant' }); } catch (e) {}
  try { el.focus(); } catch (e) {}
  __showRing(el, BADGE || 'Draft');
  const tag = el.tagName.toLowerCase();
  if (el.isContentEditable) {
    try {
      const selection = window.getSelection();
      const range = document.createRange();
      range.selectNodeContents(el);
      selection.removeAllRanges();
      selection.addRange(range);
      if (!document.execCommand('insertText', false, VALUE)) {
        el.textContent = VALUE;
        el.dispatchEvent(new InputEvent('input',
          { bubbles: true, inputType: 'insertText', data: VALUE }));
      }
    } catch (e) {
      el.textContent = VALUE;
      el.dispatchEvent(new Event('input', { bubbles: true }));
    }
    return JSON.stringify({ ok: true, mode: 'contenteditable', length: VALUE.length });
  }
  if (tag === 'input' || tag === 'textarea') {
    const proto = tag === 'textarea' ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    const descriptor = Object.getOwnPropertyDescriptor(proto, 'value');
    if (descriptor && descriptor.set) descriptor.set.call(el, VALUE);
    else el.value = VALUE;
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
    return JSON.stringify({ ok: true, mode: tag, length: VALUE.length });
  }
  return JSON.stringify({ ok: false, error: 'Target is not an editable field (' + tag + ')' });
)JS";

// The key goes to the focused element, so a click or fill script that focuses the right one should
// run before. Events made by a script reach the page's own handlers, but the browser does not
// carry out its default action for them, such as typing the character. KEY serves as both `key`
// and `code`, which agree for names like Enter but differ for letters ("a" and "KeyA").
const char* const pressKeyBody = R"JS(
  const target = document.activeElement || document.body;
  if (!target) return JSON.stringify({ ok: false, error: 'No element to receive the key' });
  for (const type of ['keydown', 'keypress', 'keyup']) {
    target.dispatchEvent(new KeyboardEvent(type,
      { key: KEY, code: KEY, bubbles: true, cancelable: true }));
  }
  return JSON.stringify({ ok: true, key: KEY });
)JS";

// A direction other than top, bottom or up scrolls down. The range is at least 1, so a page that
// fits its window does not divide by zero. With a scroll height of 3000, a visible height of 1000
// and a position of 500, the range is 2000 and the progress 25 percent.
const char* const scrollBody = R"JS(
  const scroller = document.querySelector('[data-testid="conversation-panel-messages"], ' +
    '.MessageList, [role="main"], main') || document.scrollingElement || document.documentElement;
  if (!scroller) return JSON.stringify({ ok: false, error: 'No scrollable container' });
  if (DIR === 'top') scroller.scrollTop = 0;
  else if (DIR === 'bottom') scroller.scrollTop = scroller.scrollHeight;
  else if (DIR === 'up') scroller.scrollBy({ top: -PX, behavior: 'instant' });
  else scroller.scrollBy({ top: PX, behavior: 'instant' });
  const range = Math.max(1, scroller.scrollHeight - scroller.clientHeight);
  return JSON.stringify({ ok: true, direction: DIR,
    progressPercent: Math.round(scroller.scrollTop / range * 100) });
)JS";

// Whatever a page does to the document (no document element, getters that throw), the scripts
// answer with JSON: an error escaping the body is reported as "ok" false. Reading the error's
// text may throw as well (a page's own toString).
const char* const scriptEnd = R"JS(
  } catch (e) {
    let message = 'Script error';
    try { message = String(e && e.message ? e.message : e); } catch (ignored) {}
    return JSON.stringify({ ok: false, error: message });
  }
)JS";

// One function expression invoked at once: the input constants first, then the helpers and
// the body, guarded.
QString script(const QStringList& inputs, const char* body)
{
    // The function wrapper keeps the constants and helpers out of the page's global scope, so a
    // script can run again in the same page without redeclaring them.
    QString source = QStringLiteral("(function () {\n");
    // Each input is a complete "NAME = literal" text; with KEY = "Enter" the line reads: const KEY
    // = "Enter";
    for (const auto& input : inputs)
        source += QStringLiteral("  const ") + input + QStringLiteral(";\n");
    // Opens the block that scriptEnd closes, so the two have to be changed together.
    source += QStringLiteral("  try {");
    // The helpers must precede the body, since a const function cannot be used before its
    // declaration has run. Their __findTarget takes three kinds of target: a ref, where @3 is read
    // as @e3 and an element no longer in the document counts as not found; "text=" followed by
    // words, where an exact match wins and otherwise the shortest text containing them; and a CSS
    // selector for anything else, where an invalid one finds nothing.
    source += QString::fromUtf8(commonHelpers);
    source += QString::fromUtf8(body);
    source += QString::fromUtf8(scriptEnd);
    source += QStringLiteral("})()");
    return source;
}

// A count a page reported: a whole number from 0 to 2^53; `fallback` for anything else (a
// text, a fraction, a negative or huge number would be no count, and 1e308 does not even fit
// an integer).
qint64 countValue(const QJsonValue& value, qint64 fallback)
{
    if (!value.isDouble())
        return fallback;
    const double number = value.toDouble();
    // Written as a negated range so that NaN fails it as well. The range is tested before the
    // cast, because converting a double that does not fit the integer type is undefined.
    if (!(number >= 0 && number <= 9007199254740992.0) || std::trunc(number) != number)
        return fallback;
    return qint64(number);
}

// The literal is put into the script as it is, so text must come through jsonStringLiteral first;
// numbers and true or false can be passed directly. constant("PX", "300") gives "PX = 300". The
// name has to be the one the body uses.
QString constant(const char* name, const QString& literal)
{
    return QLatin1String(name) + QStringLiteral(" = ") + literal;
}

} // namespace

namespace VexaWebPageAgentBridge {

// Tells whether the words of a target, its label or its resolved text name an action such as
// sending, paying or deleting, in English or Turkish.
bool isRiskyAction(const QString& target, const std::optional<QString>& label,
                   const std::optional<QString>& resolvedElementText)
{
    // The three texts are joined with spaces, so a word at the edge of one still has a boundary
    // beside it. Missing ones only add spaces, which trimming removes at the ends.
    const QString text =
        (target + u' ' + label.value_or(QString()) + u' ' + resolvedElementText.value_or(QString()))
            .toLower()
            .trimmed();
    // With no words at all there is nothing to judge, and the answer is no.
    if (text.isEmpty())
        return false;
    // Pieces of selectors and markup rather than words, so they count anywhere in the text,
    // without a word boundary.
    static const QStringList markers{
        QStringLiteral("data-testid=\"send\""), QStringLiteral("data-icon=\"send\""),
        QStringLiteral("aria-label=\"send\""),  QStringLiteral("aria-label=\"gönder\""),
        QStringLiteral("send-button"),          QStringLiteral("message-send")};
    for (const auto& marker : markers)
        if (text.contains(marker))
            return true;
    for (const auto& pattern : riskyButtonPatterns()) {
        // A pattern counts as a whole word between spaces or at either end of the text: "sil"
        // matches "mesajı sil" but not "silver". The last two forms serve selectors and "text="
        // targets, where no space precedes the word: "text=send" matches through "=send". That
        // form looks only at the front, so "text=sender" matches as well.
        if (text == pattern || text.contains(u' ' + pattern + u' ') ||
            text.startsWith(pattern + u' ') || text.endsWith(u' ' + pattern) ||
            text.contains(u'=' + pattern) || text.contains(u'"' + pattern + u'"'))
            return true;
    }
    return false;
}

// Quotes any text as a JavaScript string literal, so that quotes, backslashes and line breaks in
// it cannot end the literal and become part of the script's code.
QString jsonStringLiteral(const QString& text)
{
    // QJsonDocument holds only an array or an object at the top, so the text is wrapped in an
    // array of one element, whose brackets are cut off below.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // Even an empty text gives four bytes, an empty pair of quotes within brackets; a result of
    // any other shape becomes an empty literal, so the script still parses.
    if (array.size() < 4 || !array.startsWith("[\"") || !array.endsWith("\"]"))
        return QStringLiteral("\"\"");
    // Removes one bracket on each side and keeps the quotes: ["a\"b"] becomes "a\"b".
    QString literal = QString::fromUtf8(array.mid(1, array.size() - 2));
    // Older script engines end a string literal at these two line separators.
    literal.replace(QChar(0x2028), QStringLiteral("\\u2028"));
    // Within a literal the escape stands for the same character, so the script still sees the
    // original text.
    literal.replace(QChar(0x2029), QStringLiteral("\\u2029"));
    return literal;
}

// With `diff` the script compares against the snapshot kept in the page and reports only additions
// and a count of removals. The first run, or one at another URL, gives the full form instead.
// Every run replaces the kept snapshot, with or without `diff`. Element lines are compared as
// whole texts, ref included: a new button listed before ten differently labelled links renumbers
// them all, which reads as 11 added and 10 removed. Text over the limit loses its end in the full
// form, but its beginning in the diff.
QString snapshotScript(int maxNodes, int maxTextChars, const QString& mode, bool diff)
{
    // Out-of-range limits are clamped, not refused: 5 nodes become 10 and 1000 become 200. An
    // unknown mode is passed on too, and the script then uses its query for all elements.
    return script({constant("MAX_NODES", QString::number(std::clamp(maxNodes, 10, 200))),
                   constant("MAX_TEXT", QString::number(std::clamp(maxTextChars, 400, 16000))),
                   constant("MODE", jsonStringLiteral(mode)),
                   constant("DIFF", diff ? QStringLiteral("true") : QStringLiteral("false"))},
                  snapshotBody);
}

QString extractTextScript(int maxChars)
{
    // A limit of 100 becomes 500, and one of 50000 becomes 20000.
    return script({constant("MAX", QString::number(std::clamp(maxChars, 500, 20000)))},
                  extractTextBody);
}

QString inspectTargetScript(const QString& target)
{
    return script({constant("TARGET", jsonStringLiteral(target))}, inspectBody);
}

QString clickScript(const QString& target, const std::optional<QString>& label)
{
    // Without a label the badge is an empty text, which counts as false in JavaScript, so the ring
    // shows the element's own label instead.
    return script({constant("TARGET", jsonStringLiteral(target)),
                   constant("BADGE", jsonStringLiteral(label.value_or(QString())))},
                  clickBody);
}

QString fillScript(const QString& target, const QString& value, const std::optional<QString>& label)
{
    // A missing label becomes "Draft" here; an empty one ends the same way, through the script's
    // own fallback.
    return script({constant("TARGET", jsonStringLiteral(target)),
                   constant("VALUE", jsonStringLiteral(value)),
                   constant("BADGE", jsonStringLiteral(label.value_or(QStringLiteral("Draft"))))},
                  fillBody);
}

QString pressKeyScript(const QString& key)
{
    return script({constant("KEY", jsonStringLiteral(key))}, pressKeyBody);
}

QString scrollScript(const QString& direction, int amount)
{
    // Lowered because the script compares with lower-case words, so "Top" works like "top". The
    // amount is in pixels and matters only for up and down; 10 is raised to 80.
    return script({constant("DIR", jsonStringLiteral(direction.toLower())),
                   constant("PX", QString::number(std::clamp(amount, 80, 3000)))},
                  scrollBody);
}

// Writes the snapshot as headed plain-text sections. Sections without content are left out,
// heading included.
QString formatCompactSnapshot(const QString& json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
    // Text that is not a JSON object goes back unchanged, so the reader still sees what the script
    // returned.
    if (!document.isObject())
        return json;
    const QJsonObject object = document.object();
    const QString titleValue = object.value(u"title").toString();
    const QString title = titleValue.isEmpty() ? QStringLiteral("(untitled)") : titleValue;
    const QString url = object.value(u"url").toString();
    // The values come from a page, so types are checked: anything but an array gives an empty
    // list, and elements that are not strings are passed over.
    const auto stringList = [](const QJsonValue& value) {
        QStringList list;
        for (const auto& element : value.toArray())
            if (element.isString())
                list.append(element.toString());
        return list;
    };

    QStringList lines;
    // Only a real boolean true selects the diff layout; a missing or differently typed value means
    // a full snapshot.
    if (object.value(u"isDiff").toBool(false)) {
        if (object.value(u"unchanged").toBool(false))
            return QStringLiteral("PAGE (DIFF \u00b7 UNCHANGED): ") + title +
                   QStringLiteral(" | ") + url +
                   QStringLiteral("\nNo changes since previous snapshot.");
        const QStringList added = stringList(object.value(u"addedElements"));
        // `nodeCount` covers all refs on the page, while the list holds only the new ones. Its
        // size is the fallback when the page gives no usable count.
        const qint64 nodeCount = countValue(object.value(u"nodeCount"), added.size());
        const qint64 removed = countValue(object.value(u"removedCount"), 0);
        // With 42 refs, 3 of them new and 1 gone, the line ends in "[total refs: 42, +3/-1]".
        lines.append(QStringLiteral("PAGE (DIFF): ") + title + QStringLiteral(" | ") + url +
                     QStringLiteral(" [total refs: ") + QString::number(nodeCount) +
                     QStringLiteral(", +") + QString::number(added.size()) + QStringLiteral("/-") +
                     QString::number(removed) + QStringLiteral("]"));
        if (!added.isEmpty()) {
            lines.append(QStringLiteral("NEW REFS (") + QString::number(added.size()) +
                         QStringLiteral("):"));
            // Appends each element as its own entry, so the join below puts every ref on its own
            // line.
            lines.append(added);
        }
        const QString addedText = object.value(u"addedText").toString();
        if (!addedText.isEmpty()) {
            lines.append(QStringLiteral("NEW CONTENT:"));
            lines.append(addedText);
        }
        return lines.join(u'\n');
    }

    lines.append(QStringLiteral("PAGE: ") + title + QStringLiteral(" | ") + url);
    const QStringList elements = stringList(object.value(u"elements"));
    if (!elements.isEmpty()) {
        // The number is that of the elements kept by stringList, not the page's own `nodeCount`,
        // so it agrees with the lines that follow.
        lines.append(QStringLiteral("REFS (") + QString::number(elements.size()) +
                     QStringLiteral("):"));
        lines.append(elements);
    }
    const QString text = object.value(u"text").toString();
    // Page text keeps its own line breaks and goes in as one entry.
    if (!text.isEmpty()) {
        lines.append(QStringLiteral("CONTENT:"));
        lines.append(text);
    }
    return lines.join(u'\n');
}

} // namespace VexaWebPageAgentBridge
