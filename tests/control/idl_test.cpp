// The type library of the Windows build is compiled from resources/VX410.idl:
// that file must say what the member table says.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "control/idl_writer.h"
#include "control/member_table.h"

namespace {

std::string ReadIdl() {
  std::ifstream in(VX410_IDL_FILE, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(IdlTest, TheKeptIdlIsTheMemberTablesOwn) {
  const std::string kept = ReadIdl();
  ASSERT_FALSE(kept.empty()) << VX410_IDL_FILE;
  EXPECT_EQ(kept, VX410IdlText()) << "resources/VX410.idl and the member table disagree; after a change to the "
                                     "table, regenerate it: build/bin/vx410idl > resources/VX410.idl";
}

// Read independently of the writer: every member of the dual interface is
// declared in the .idl with its DISPID, kind and name, once.
TEST(IdlTest, EveryMemberOfTheDualInterfaceIsDeclaredWithItsDispid) {
  const std::string idl = ReadIdl();
  const std::regex decl(R"(\[id\((\d+)\), (propget, |propput, )?helpstring\("[^"]*"\)\]\s+HRESULT (\w+)\()");
  std::set<std::string> declared;
  const auto begin = idl.find("interface IVX410ActiveX");
  const auto end = idl.find("};", begin);
  ASSERT_NE(begin, std::string::npos);
  const std::string body = idl.substr(begin, end - begin);
  for (std::sregex_iterator it(body.begin(), body.end(), decl), last; it != last; ++it) {
    const std::string kind = (*it)[2].str().empty() ? "func" : (*it)[2].str().substr(4, 3);
    EXPECT_TRUE(declared.insert((*it)[1].str() + " " + kind + " " + (*it)[3].str()).second) << (*it)[0];
  }
  const VX410TypeDesc& t = VX410ActiveXType();
  ASSERT_EQ(declared.size(), t.memberCount);
  for (WORD i = 0; i < t.memberCount; ++i) {
    const VX410MemberDesc& m = t.members[i];
    std::string name;
    for (const OLECHAR* p = m.name; *p; ++p) name.push_back(static_cast<char>(*p));
    const char* kind = m.invkind == INVOKE_PROPERTYGET ? "get" : m.invkind == INVOKE_PROPERTYPUT ? "put" : "func";
    EXPECT_EQ(declared.count(std::to_string(m.dispid) + " " + kind + " " + name), 1u) << name;
  }
}

}  // namespace
