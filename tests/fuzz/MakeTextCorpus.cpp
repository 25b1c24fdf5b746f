// Writes the seed corpora of the settings, status-file, patch-list and address targets:
//   fuzz_text_corpus OUT_DIR  ->  OUT_DIR/confstream/*, memini/*, coreoptions/*, ace/*, ftpurl/*, plist/*,
//                                 manifest/*
// The resource block and the status file come from their own writers; the texts are what operators write.
// The resource blocks of support/ConfStreamWrapCases.h, whose fields only fit modulo 2^32, go beside them.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/File.h"
#include "process/Ace.h"
#include "process/Manifest.h"
#include "startup/ConfWriter.h"
#include "support/ConfStreamWrapCases.h"

namespace fs = std::filesystem;
using namespace vorn;
using namespace std::string_literals;

namespace {

const char* const kConfig =
    "[URL]\r\nbase_url=http://127.0.0.1:8080/\r\nfile_url=ftp://user:pw@127.0.0.1:2121/patch/\r\n"
    "core_file=core.ini\r\nTimeOut=$1E\r\n; a comment\r\n[Local]\r\nstatus_file=vorn.ace\r\n"
    "grf_file=data.grf\r\n[Skin]\r\nwindow_width=0x1c8\r\nNewProgressBar=1.0e0\r\nwindows_autosize=FALSE\r\n"
    "progress_bar_backcolor=#9DEEEF\r\n[URL]\r\nbase_url=second\r\nnovalue\r\n";

const char* const kCore =
    "[Main]\nallow=true\npolicy_msg=Closed for maintenance\nForce_Start=0\nfile_url=http://127.0.0.1/f/\n"
    "[Patch]\nClientSum=0A1B2C3D\nPatcherSum=deadbeef\nClientURL=http://127.0.0.1/c.exe\n"
    "PatcherPath=patcher.rgz\nPatchList=plist.txt\n[Stars]\nclients=2\nclient1_sum=12345678\n"
    "client1_Name=data\\a.txt\nclient1_Path=a.rgz\nclient2_Name=..\\b.dll\n[Misc]\nFragmentLimit=101\n";

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void MakeConfStream(const fs::path& dir) {
  {
    auto file = File::Open((dir / "patcher.exe").string(), FileMode::kCreate);
    file->Write("MZ program body", 15);
    TConfWriter writer;
    writer.Add("conf", kConfig);
    writer.Add("lang", "[Lang]\nPatchingComplete=Done\n");
    writer.Add("skin\\bg.bmp", std::string(300, 'B'));
    writer.Add("", "");
    writer.AppendTo(*file);
  }
  auto empty = File::Open((dir / "empty-block.exe").string(), FileMode::kCreate);
  TConfWriter().AppendTo(*empty);
  for (const wrap::WrapCase& c : wrap::ConfStreamCases(dir)) WriteText(dir / c.name, c.bytes);
}

void MakeAce(const fs::path& dir) {
  const fs::path fresh = dir / "fresh.ace";
  fs::remove(fresh);
  {
    TAce ace;
    ace.Open(fresh.string());
  }
  const fs::path applied = dir / "applied.ace";
  fs::copy_file(fresh, applied, fs::copy_options::overwrite_existing);
  TAce ace;
  ace.Open(applied.string());
  ace.SaveLastId(4711);
}

void MakeTexts(const fs::path& dir, const std::vector<std::string>& texts) {
  for (size_t i = 0; i < texts.size(); ++i) WriteText(dir / ("seed" + std::to_string(i)), texts[i]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_text_corpus OUT_DIR\n");
    return 2;
  }
  const fs::path out = argv[1];
  for (const char* target : {"confstream", "memini", "coreoptions", "ace", "ftpurl", "plist", "manifest"})
    fs::create_directories(out / target);
  MakeConfStream(out / "confstream");
  MakeAce(out / "ace");
  MakeTexts(out / "memini", {kConfig, "[a]\rk = v \r[A]\nk=$FFFFFFFF\n=x\n\0[b]\n"s, "k=-0x80000000\n[]\n"});
  MakeTexts(out / "coreoptions", {kCore, "[Stars]\nclients=255\n"});
  MakeTexts(out / "ftpurl", {"ftp://user:pass@host:2121/a/b/", "FTP://host/", "host:99999/x", "@:/", ""});
  MakeTexts(out / "plist", {"1 first.gpf\n2 second.vorn\r\n 3\tthird.rgz \n-1 minus.gpf\n$10 hex.gpf\n",
                            "x y\n4294967295 big.gpf\n7\n\0 8 after-nul.gpf\n"s});
  TManifest manifest;
  manifest.Version = 12;
  manifest.Expires = 1900000000;
  manifest.Files["core.ini"] = TListedFile{27, TSha512::Of("core")};
  manifest.Files["data/new patch.gpf"] = TListedFile{1048576, TSha512::Of("patch")};
  MakeTexts(out / "manifest", {manifest.Sign(TSecretKey::Generate()),
                               manifest.Text() + "file 1 " + std::string(128, 'F') + " core.ini\n"});
  return 0;
}
