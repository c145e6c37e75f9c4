// The script bridge's database call over an embedded SQLite file: the four
// statements with bound values, the reply protocol, the ".sql" file form,
// and "-1" for everything else.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "velmar_test_support.h"
#include "zul_python.h"

namespace {

namespace sql = zul_python::cert_sql;
using Request = std::vector<std::string>;

class PythonMysql : public velmar_test::VelmarTest {
 protected:
  Request request(const std::string& statement, const std::vector<std::string>& values = {}) const {
    Request r = {"scripts/", temp_dir() + "db/cert.sqlite", "h", "p", "u", "w", "d", statement};
    r.insert(r.end(), values.begin(), values.end());
    return r;
  }
  std::string run(const Request& r) const {
    bool ran = false;
    std::string result = ZUL_PYTHON_MGR::execute_mysql(r, ran);
    EXPECT_TRUE(ran);
    return result;
  }
};

TEST_F(PythonMysql, StatementsRunWithBoundValuesAndAnswerInTheProtocol) {
  EXPECT_EQ(run(request(sql::kSelectAll)), "") << "an empty table answers an empty text";
  struct stat status {};
  ASSERT_EQ(::stat((temp_dir() + "db/cert.sqlite").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  EXPECT_EQ(run(request(sql::kInsert, {"BRASKEL", "00112233AABBCCDD", "it's.me", "C0FFEE"})), "");
  // The SQL file form: the path of a file that holds the statement.
  const std::string file = write_file("insert.sql", sql::kInsert);
  EXPECT_EQ(run(request(file, {"HERONDALE", "0000000000000001", "x", "AB"})), "");
  EXPECT_EQ(run(request(sql::kSelectByUid, {"00112233AABBCCDD"})), "family\tuser\tcert\nBRASKEL\tit's.me\tC0FFEE\n");
  EXPECT_EQ(run(request(sql::kSelectByUid, {"' OR '1'='1"})), "") << "a value is a value, not SQL";
  EXPECT_EQ(run(request(sql::kSelectAll)),
            "family\tuid\tuser\nBRASKEL\t00112233AABBCCDD\tit's.me\nHERONDALE\t0000000000000001\tx\n");
  // The UID is unique: a second row fails.
  EXPECT_EQ(run(request(sql::kInsert, {"BRASKEL", "00112233AABBCCDD", "y", "00"})), "-1");
  EXPECT_EQ(run(request(sql::kDelete, {"00112233AABBCCDD"})), "");
  EXPECT_EQ(run(request(sql::kSelectAll)), "family\tuid\tuser\nHERONDALE\t0000000000000001\tx\n");
}

TEST_F(PythonMysql, AnythingElseAnswersMinusOne) {
  const std::vector<Request> refused = {
      request("DROP TABLE CERT_TABLE;"),
      request("INSERT INTO CERT_TABLE VALUES ('A', 'B', 'C', 'D');"),
      request("select family, uid, user from CERT_TABLE;"),
      request(std::string(sql::kSelectAll) + " "),
      request(sql::kSelectAll, {"extra"}),
      request(sql::kInsert, {"BRASKEL", "00112233AABBCCDD", "u"}),
      request(sql::kDelete),
      request(write_file("drop.sql", "DROP TABLE CERT_TABLE;"), {}),
      request(temp_dir() + "missing.sql", {}),
  };
  for (const auto& r : refused) EXPECT_EQ(run(r), "-1") << r[7];
  EXPECT_EQ(run(request(sql::kSelectAll)), "") << "the table is intact";

  // A database that cannot be opened fails; a request without its fields does not run.
  Request unopenable = request(sql::kSelectAll);
  unopenable[1] = write_file("plain", "x") + "/cert.sqlite";
  EXPECT_EQ(run(unopenable), "-1");
  bool ran = true;
  EXPECT_EQ(ZUL_PYTHON_MGR::execute_mysql({"scripts/", "a", "b", "c", "d", "e", "f"}, ran), "-1");
  EXPECT_FALSE(ran);
}

}  // namespace
