#include "web/csta/csta_params.h"

#include <gtest/gtest.h>

#include "core/str_literal.h"
#include "core/test_util.h"
#include "formats/xml.h"

TEST(CstaParams, ReadsTopLevelElementsByLowerCasedLocalName)
{
    static const struct {
        const char* content;
        const char* key;
        const char* want;
    } rows[] = {
        { "<deviceID>201</deviceID>", "deviceid", "201" },
        { "<csta:deviceID>201</csta:deviceID>", "deviceid", "201" },
        { "<DEVICEID>201</DEVICEID>", "deviceid", "201" },
        // The later of two wins.
        { "<a>1</a><b>x</b><a>2</a>", "a", "2" },
        // Entities are decoded once; numeric references stay as written.
        { "<a>&lt;b&gt; &amp;amp; &#65;</a>", "a", "<b> &amp; &#65;" },
        { "<a>1</a>", "b", "" },
        { "", "a", "" },
        // Comments, text and a prolog between elements are skipped.
        { " text <!-- <a>9</a> --> <?pi x?><a>5</a>", "a", "5" },
        // A parameter holding parameters gives its markup as the text.
        { "<o><d>7</d></o>", "o", "<d>7</d>" },
        { "<a/>", "a", "" },
        { "<a x=\"1\">v</a>", "a", "v" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.content);
        csta_params p;
        csta_params_read(p, S(r.content));
        EXPECT_EQ(to_std(csta_param_text(p, r.key)), r.want);
    }
}

TEST(CstaParams, NestedParametersAndExactNames)
{
    csta_params p, object, inner;
    csta_params_read(p, S("<monitorObject><x:deviceObject>100@pbx</x:deviceObject></monitorObject>"
                          "<ReferTo>a</ReferTo><referto>b</referto>"));
    csta_params_nested(object, p, "monitorobject");
    EXPECT_EQ(to_std(csta_param_text(object, "deviceobject")), "100@pbx");
    // Lower-cased lookups see both, the later wins; exact names do not fold.
    EXPECT_EQ(to_std(csta_param_text(p, "referto")), "b");
    EXPECT_EQ(to_std(csta_param_text_exact(p, S("ReferTo"))), "a");
    EXPECT_EQ(to_std(csta_param_text_exact(p, S("REFERTO"))), "");
    EXPECT_TRUE(csta_param_present(p, "referto"));
    EXPECT_FALSE(csta_param_present(p, "deviceobject"));
    // Nesting under a missing parameter is empty, not an error.
    csta_params_nested(inner, object, "nothing");
    EXPECT_TRUE(inner.items.empty());
}

TEST(CstaParams, RequestNameIsTheLowerCasedLocalNameOfTheRoot)
{
    static const struct {
        const char* document;
        const char* want;
    } rows[] = {
        { "<MonitorStart/>", "monitorstart" },
        { "<monitorstart></monitorstart>", "monitorstart" },
        { "<?xml version=\"1.0\"?><csta:MonitorStart xmlns:csta=\"x\">a</csta:MonitorStart>", "monitorstart" },
        { "<!-- c --><GetCSTAFeatures/>", "getcstafeatures" },
        { "no element at all", "" },
        { "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.document);
        xml_node root;
        xml_parse(root, S(r.document), XML_DOCUMENT);
        EXPECT_EQ(to_std(csta_request_name(root)), r.want);
    }
}
