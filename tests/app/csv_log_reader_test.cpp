// Reading back the log the viewer and orvane monitor write: the rows as written, whatever comes
// after the columns known today, and one line naming the line that is wrong.
#include "app/csv_log_reader.h"

#include "app/csv_sink.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace orvane {
namespace {

struct Read {
    bool ok = false;
    std::vector<LoggedReading> rows;
    std::string error;
};

Read readText(const std::string& text) {
    std::istringstream in(text);
    Read r;
    r.ok = readCsvLog(
        in, [&](const LoggedReading& row) { r.rows.push_back(row); }, r.error);
    return r;
}

TEST(CsvLogReader, ReadsWhatTheLogWrites) {
    TowerReadings a;
    a.sampleCount = 60;
    a.angleX = -0.1234f; // the log shows X^ negated
    a.angleY = -0.0567f;
    a.totalTilt = 0.1358f;
    TowerReadings b = a;
    b.sampleCount = 61;
    b.angleX = 0.5f;
    b.angleY = 1.25f;
    const std::string text =
        std::string(kCsvHeader) + "\n" + formatCsvRow(1.2, a) + "\n" + formatCsvRow(1.22, b) + "\n";
    const Read r = readText(text);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.rows.size(), 2u);
    EXPECT_DOUBLE_EQ(r.rows[0].seconds, 1.2);
    EXPECT_DOUBLE_EQ(r.rows[0].x, 0.1234);
    EXPECT_DOUBLE_EQ(r.rows[0].y, -0.0567);
    EXPECT_DOUBLE_EQ(r.rows[1].seconds, 1.22);
    EXPECT_DOUBLE_EQ(r.rows[1].x, -0.5);
    EXPECT_DOUBLE_EQ(r.rows[1].y, 1.25);
}

TEST(CsvLogReader, LayoutsItTakes) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<double> xs; // of the rows read
    };
    const Case cases[] = {
        {"more columns after",
         "time,sample,x,y,total,view,marker,dx_mm,dy_mm,d_mm,bearing\n"
         "0.020,60,0.2000,-0.1000,0.2236,close,yellow,209.4,-104.7,234.1,146.6\n",
         {0.2}},
        {"columns in another order", "y,x,time\n-0.1,0.3,5\n", {0.3}},
        {"carriage returns, blank lines, no final newline",
         "time,sample,x,y,total,view,marker\r\n\r\n1.0,1,0.1,0,0.1,close,green\r\n\n"
         "1.02,2,0.2,0,0.2,close,green",
         {0.1, 0.2}},
        {"a header alone", "time,sample,x,y,total,view,marker\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Read r = readText(c.text);
        ASSERT_TRUE(r.ok) << r.error;
        std::vector<double> xs;
        for (const LoggedReading& row : r.rows)
            xs.push_back(row.x);
        EXPECT_EQ(xs, c.xs);
    }
}

TEST(CsvLogReader, RefusesWhatItCannotRead) {
    struct Case {
        std::string text;
        std::string error;
        std::size_t rowsBefore; // handed over before the bad line
    };
    const Case cases[] = {
        {"", "is empty: expected a header naming the columns time, x and y", 0},
        {"\n\n", "is empty: expected a header naming the columns time, x and y", 0},
        {"time,sample,x,total\n1,1,0.1,0.1\n",
         "line 1: expected a header naming the columns time, x and y", 0},
        {"0.020,60,0.2,-0.1,0.22,close,yellow\n",
         "line 1: expected a header naming the columns time, x and y", 0},
        {"time,sample,x,y\n1,1,0.1,0.2\n2,2,0.1\n",
         "line 3: expected numbers in the columns time, x and y", 1},
        {"time,sample,x,y\n1,1,abc,0.2\n", "line 2: expected numbers in the columns time, x and y",
         0},
        {"time,sample,x,y\n1,1,nan,0.2\n", "line 2: expected numbers in the columns time, x and y",
         0},
        {"time,sample,x,y\n1,1, 0.1,0.2\n", "line 2: expected numbers in the columns time, x and y",
         0},
        {"time,sample,x,y\n\n1,1,0.1,0.2\n,2,0.1,0.2\n",
         "line 4: expected numbers in the columns time, x and y", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Read r = readText(c.text);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.rows.size(), c.rowsBefore);
    }
}

} // namespace
} // namespace orvane
