// The script SAX parser: well-formed documents give the events of Python's
// xml.sax (expat), fed whole and in random chunks; malformed input follows
// the machine's rules.
#include "script/sax_parser.h"

#include <fstream>
#include <random>

#include "core/shell_test_util.h"
#include "core/str_literal.h"
#include "script/script_test_util.h"
#include "script/values.h"

namespace {


// Events in one normal form for both sides: attributes folded into their
// start tag, text runs joined, text outside the root element dropped.
const char normalize_js[] =
    "function parse(doc, cuts) {"
    " var ev = [], st = {}, at = 0;"
    " var h = function () { ev.push(Array.prototype.slice.call(arguments)); };"
    " for (var i = 0; i <= cuts.length; i++) { var end = i < cuts.length ? cuts[i] : doc.length;"
    "  st = system.saxWrite(st, doc.substring(at, end), h); at = end; }"
    " st = system.saxWrite(st, '<x/>', h);"  // flushes pending text
    " var out = [], attrs = [], depth = 0, text = null, inCdata = false, cdata = '';"
    " function flush() { if (text !== null && depth > 0) out.push(['text', text]); text = null; }"
    " for (var k = 0; k < ev.length; k++) { var e = ev[k];"
    "  if (e[0] === 'ontext') { text = (text === null ? '' : text) + e[1]; continue; }"
    "  if (e[0] === 'onattribute') { attrs.push(e[1] + '=' + e[2]); continue; }"
    "  if (e[0] === 'oncdata') { cdata += e[1]; continue; }"
    "  flush();"
    "  if (e[0] === 'onopentag') { if (depth === 0 && out.length && out[out.length - 1][0] === 'end') break;"
    "   out.push(['start', e[1]].concat(attrs)); attrs = []; depth++; }"
    "  else if (e[0] === 'onclosetag') { out.push(['end', e[1]]); depth--; }"
    "  else if (e[0] === 'onclosecdata') { out.push(['cdata', cdata]); cdata = ''; }"
    "  else if (e[0] === 'oncomment') out.push(['comment', e[1]]);"
    "  else if (e[0] === 'onprocessinginstruction' && e[1] !== 'xml') out.push(['pi', e[1], e[2]]);"
    " }"
    " return JSON.stringify(out); }";

const char expat_py[] =
    "import json,sys,xml.sax,xml.sax.handler\n"
    "class H(xml.sax.handler.ContentHandler):\n"
    "  def __init__(s): s.out=[]; s.text=None; s.depth=0; s.cd=None\n"
    "  def flush(s):\n"
    "    if s.text is not None and s.depth>0: s.out.append(['text',s.text])\n"
    "    s.text=None\n"
    "  def startElement(s,n,a): s.flush(); s.out.append(['start',n]+[k+'='+a.getValue(k) for k in a.getNames()]); s.depth+=1\n"
    "  def endElement(s,n): s.flush(); s.out.append(['end',n]); s.depth-=1\n"
    "  def characters(s,c):\n"
    "    if s.cd is not None: s.cd+=c\n"
    "    else: s.text=(s.text or '')+c\n"
    "  def processingInstruction(s,t,d): s.flush(); s.out.append(['pi',t,d])\n"
    "  def comment(s,c): s.flush(); s.out.append(['comment',c])\n"
    "  def startCDATA(s): s.flush(); s.cd=''\n"
    "  def endCDATA(s): s.out.append(['cdata',s.cd]); s.cd=None\n"
    "  def startDTD(s,*a): pass\n"
    "  def endDTD(s): pass\n"
    "  def startEntity(s,n): pass\n"
    "  def endEntity(s,n): pass\n"
    "h=H(); p=xml.sax.make_parser(); p.setContentHandler(h)\n"
    "p.setProperty(xml.sax.handler.property_lexical_handler,h)\n"
    "p.setFeature(xml.sax.handler.feature_external_ges,False)\n"
    "p.parse(sys.argv[1]); print(json.dumps(h.out,separators=(',',':'),ensure_ascii=False))\n";

TEST(ScriptSax, WellFormedDocumentsMatchExpatInAnyChunks)
{
    static const char* documents[] = {
        "<a/>",
        "<?xml version=\"1.0\"?>\n<root>text</root>",
        "<r a=\"1\" b='two'>x<c d=\"it's\" e='say \"hi\"'/>y</r>",
        "<r><![CDATA[<not a tag> & ]] ]]></r>",
        "<r><![CDATA[]]>after</r>",
        "<r><!-- a comment --><b>1</b><!--x--></r>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><?style type=\"text/css\"?><r/>",
        "<!DOCTYPE r [<!ELEMENT r (#PCDATA)> <!ATTLIST r a CDATA \"x\">]><r a=\"y\">z</r>",
        "<!DOCTYPE r [<!ENTITY e \"y>]z\"> <!ENTITY f 'q'>]><r/>",
        "<r>a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;</r>",
        "<r>&#65;&#x42;&#233;&#x20AC;&#x1F600;</r>",
        "<r t=\"&amp;&#65;&lt;\">v</r>",
        "<r>\n  <a>1</a>\n  <b x=\"2\"/>\n</r>",
        "<ns:r xmlns:ns=\"urn:x\"><ns:a ns:b=\"c\"/></ns:r>",
        "<r><a><b><c>deep</c></b></a></r>",
        "<r>x<?pi body text?>y</r>",
        "<r a = \"spaced\" b\n=\n'lines'/>",
        "<r><a-b.c_d>1</a-b.c_d></r>",
        "<r>tail</r>   ",
        "<r>caf\xC3\xA9 \xE2\x82\xAC</r>",
    };
    script_harness h;
    h.run(normalize_js);
    std::ofstream("expat.py") << expat_py;
    std::mt19937 rng(2026);
    for (const char* doc : documents) {
        SCOPED_TRACE(doc);
        std::ofstream("doc.xml", std::ios::binary) << doc;
        std::string want = run_checked("python3 expat.py doc.xml");
        ASSERT_FALSE(want.empty());
        want.pop_back();
        js_push_str(h.ctx, S(doc));
        duk_put_global_string(h.ctx, "doc");
        EXPECT_EQ(h.run("console.log(parse(doc, []));"), std::vector<std::string>{ want });
        for (int round = 0; round < 4; round++) {
            std::vector<int> cuts;
            int length = static_cast<int>(strlen(doc));
            for (int at = 0; at < length; at += 1 + static_cast<int>(rng() % 4))
                cuts.push_back(at);
            std::string list;
            for (int c : cuts)
                list += (list.empty() ? "" : ",") + std::to_string(c);
            SCOPED_TRACE("cuts " + list);
            EXPECT_EQ(h.run("console.log(parse(doc, [" + list + "]));"), std::vector<std::string>{ want });
        }
    }
}

TEST(ScriptSax, MalformedInputFollowsTheMachine)
{
    script_harness h;
    h.run("function events(doc) { var ev = [];"
          " var st = system.saxWrite({}, doc, function () { ev.push(Array.prototype.slice.call(arguments).join(':')); });"
          " return ev.join(' | ') + ' || ' + st.textNode; }");
    static const struct {
        const char* doc;
        const char* want;
    } rows[] = {
        { "  <a>", "onopentag:a || " },
        { "<a b>", "onattribute:b:b | onopentag:a || " },
        { "<a b c>", "onattribute:b: | onattribute:c:c | onopentag:a || " },
        { "<a><b></a>", "onopentag:a | onopentag:b | onclosetag:b | onclosetag:a || " },
        { "<a><!-- x -- y --></a>", "onopentag:a | oncomment: x  | oncomment:-- y  | onclosetag:a || " },
        { "<a>x &foo y&#xD800;z&nope;</a>", "onopentag:a | ontext:x &foo y&#xD800;z&nope; | onclosetag:a || " },
        { "<a v='&foo'bar'>", "onattribute:v:&foo'bar | onopentag:a || " },
        { "<a></>t>", "onopentag:a | onclosetag:a || " },
        { "<!x \"q>\" y>", "onsgmldeclaration:x \"q>\" y || " },
        { "<a>1 < 2</a>", "onopentag:a | ontext:1 <2 | onclosetag:a || " },
        { "<a/><b>", "onopentag:a | onclosetag:a | onopentag:b || " },
        { "<a x=1 y=2>", "onattribute:x:1 | onattribute:y:2 | onopentag:a || " },
        { "<a>pending", "onopentag:a || pending" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.doc);
        js_push_str(h.ctx, S(r.doc));
        duk_put_global_string(h.ctx, "doc");
        EXPECT_EQ(h.run("console.log(events(doc));"), std::vector<std::string>{ r.want });
    }
    expect_js_cases(h, {
        { "var st = system.saxWrite({}, '<a b=\"1', function () {}); console.log(Object.keys(st).join(','),"
          " String(st.state), String(st.q), JSON.stringify(st.tags), String(st.sawRoot));",
          { "state,textNode,sgmlDecl,tagName,procInstName,procInstBody,cdata,comment,doctype,attribName,"
            "attribValue,entity,returnState,entityState,sawRoot,closedRoot,q,tags 26 34 [] false" } },
        { "try { system.saxWrite({}, 5, null); } catch (e) { console.log(e.name); }", { "TypeError" } },
        { "var n = 0; system.saxWrite({}, '<a><b/></a>', function () { n++; throw 'no'; }); console.log(String(n));",
          { "4" } },
    });
    EXPECT_EQ(to_std(sax_escape_text(S("a<b>&\"'"))), "a&lt;b&gt;&amp;&quot;&apos;");
    EXPECT_EQ(to_std(sax_entity_value(S("#1114112"))), "&#1114112;");
    EXPECT_EQ(to_std(sax_entity_value(S("#x"))), "&#x;");
}

} // namespace
