/*
 * Random SSH configurations and PuTTY exports go through the parser and buildHosts, and a digest
 * of everything that comes out is compared with recorded values. Each random case has its own
 * seeded Rng, drawn from first by the input generator and then by importOutcome, so a change in
 * the number or order of draws changes the digests. Large and awkward inputs are timed in
 * processor time against kCpuBudget. The remaining tests check the limits on wildcard patterns and
 * forwards, and that the check for a whole list of saved servers agrees with the check for a
 * single one.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <ctime>

#include "core/import/import_servers.h"
#include "core/import/putty_reg.h"
#include "core/import/ssh_config.h"
#include "import/generated_inputs.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Both the parser and the first key path in importOutcome use this folder. They must stay the
// same, or a key file below the home folder no longer finds its id.
const QString kHome = QStringLiteral("/home/u");
const QString kLocalUser = QStringLiteral("me");

// Everything an import of these servers shows and makes: the servers, which are already
// saved, and the hosts made for a random choice of them.
QString importOutcome(Rng& rng, const std::vector<ImportedServer>& servers) {
    // The saved hosts are drawn before the choices in the loop below. Swapping the two would give
    // other hosts and choices for the same seed, and the recorded digests would no longer fit.
    const std::vector<HostPtr> saved = randomSavedHosts(rng);
    // Two spellings of a key path, one below the home folder and one Windows path, lead to the
    // same id, so one map serves both kinds of input.
    const std::map<QString, QString> keyIds = {{kHome + QStringLiteral("/.ssh/k1"), "key1"},
                                               {QStringLiteral("C:\\k1.ppk"), "key1"}};
    std::vector<ImportedServer> chosen;
    QStringList lines;
    for (const ImportedServer& s : servers) {
        // The single-server check is used here, so its answer for each server becomes part of the
        // digest.
        lines << describe(s) + (isDuplicate(s, saved, kLocalUser) ? " saved" : "");
        // One draw is made for each server, saved or not, and the chosen ones stay in the order of
        // the parsed list. Skipping the draw for some servers would shift the choices for those
        // after them.
        if (rng.chance(70)) chosen.push_back(s);
    }
    // The "#" line marks where the servers end and the hosts begin. All parsed servers are passed
    // as well as the chosen ones, because a chosen server can jump through one that was not
    // chosen.
    lines << QStringLiteral("#")
          << describe(buildHosts(servers, kLocalUser, saved, keyIds, chosen), saved);
    lines << keyFilesToImport(servers, chosen);
    return lines.join(u'\n');
}

// What the straightforward importer (each alias through every section, each host compared
// with every other, each chain walked) gave for the random inputs of seeds 0, 1, 2, …
const char* const kRecordedConfigOutcomes[] = {
    "482aba1a70df0035", "ed261a816b5544d7", "a4ece2d9935b4b65", "ebd7b06940f40eea",
    "d2fe851074c3e84b", "27921e1c4d5d7ebf", "81288aed9f7a7117", "a006584efc5c8d8a",
    "775f0d0c8079ecd9", "80823ac9dedd58e9", "0229e66b160b54ff", "0ac055fc6981fe3e",
    "a7cd9ac7bcdac8a8", "d9a0edc1495b2de2", "34baa69502cac40a", "f66a72e92c1a32df",
    "deccf67d3e2f2fdb", "395ff5e4c52033a5", "227ee8688c8146ec", "cfa415f8dfc20cb3",
    "0d22b3180ff9e305", "5d4c02cb8c8ab75e", "1745da4bccd313b2", "ef8ac684116cd994",
    "1f393af5af9497e9", "c71a0de87380587a", "cd5b82f899a1a293", "4eaa7d18e1858c3f",
    "1ee8e6512495ea42", "fecbf3cd21e73641", "fd8d570d07f5803a", "082048c12a60964a",
    "e20523072545ccb2", "db9e4d26558e6ff9", "94e3551a1724832c", "2989530b99229721",
    "f9c877e03ca0ac13", "d7d616353637e29a", "9350ff04b0964d1f", "54d79feb0df3f795",
    "10824fc3552af051", "4202f0bbed263c2f", "f638e12b1f870740", "348f2960c1724241",
    "b307de6756399190", "2418c2208a40913b", "6005ce272ccf4f11", "91da3cd0d338a29e",
    "32c4858e22cc2c96", "4f2b879e773c7895", "fd9f7b975f862c60", "d6c3b59bbed537c9",
    "480b2b625924816c", "2b4ed385804161b0", "fd8b002b92904f25", "b97b55915b569028",
    "4ad2177bd7e95612", "7be13740261102f3", "de89b34af4b2a929", "c78b14208b8dfc7d",
    "8d29bff6b4bb2031", "a4f8c061916fd839", "4372fe60fce1d552", "d72067dd1f03ab22",
    "8aee9023cd250d17", "3f544c72e572b504", "aab3c57ca4255539", "3ca72d65da50a808",
    "2d3b55b1f3e929c4", "71e67d993d6096bc", "1c2089fd81a4618f", "a0ceb1676969b9f9",
    "030bbef4a78f841f", "a0b9860218cb2ad7", "6215ce73550e9090", "d4b5d3cecc0b8732",
    "762c81474a0e6b5d", "9ba866359131e34e", "b12a9539f07d9bd0", "24513b5bd32da9e4",
    "d0316f087c4ef421", "cfe802a24815653e", "60f1fa32d15d858e", "2101982fdb1ad1b3",
    "3522d9f48ca0e6e1", "fb77a0b53adc0b85", "0e10481ec5ac61e4", "0dc9535d71041dbe",
    "32a88fe565e91a7e", "bdcda69fe0b589f3", "3b2cf3d432ac987f", "d0f22b13756ec69f",
    "13db377432e90b3f", "dd5b4cc1df6a65f5", "249223dbd554e22a", "213e7ea93b8b8cdc",
    "b050aa447479079d", "123da40e200593b7", "c0408bd78af12dc9", "8f6d7f65b0ddddbd",
    "13385835d9e79e9c", "8673feeae2c0fb7e", "a9ade16535eb4629", "469bfd77ed5375e9",
    "5a5dbb3ef70c1ea4", "f774ccccebc40acc", "9c6eed28dea19794", "3c70e6ff97cd56f1",
    "0b52e06379cde065", "9f8f6baebb214a38", "4263e47417abf14f", "54f8d168a5073744",
    "4ab09cdbf0300886", "3ae690815d65d5bb", "54063addbba2494b", "6ba6665a56c90b38",
    "1aa9f53ebac04a55", "bbdd34761e03c7bc", "4ee55521dfd61bba", "f658b9f4125cce9f",
    "a7ee832c37bf38a1", "545eb81383a5af73", "c2ec0ae5a58b5d76", "f6466cb8e60dea14",
    "eeb305ede9ddbad6", "ae49f969f8dbe65e", "e66122c543ed412d", "c9b1db3fda37e1f0",
    "3499995b7b7086c3", "532441754f4a1af0", "3db9c3d425a2a2d4", "6100f7312afe2270",
    "7b901b5564d1b4c0", "425ce2777e16af24", "65322600c39dc69d", "ecb88f60d3c6ddc1",
    "3ca284658fe91e93", "0a3e87244075c7f8", "543b7cad73c67428", "23eef20db40e3cc0",
    "e98138c52651fdcf", "32c4858e22cc2c96", "216e0a3ef778fe99", "ad58506857901ecc",
    "29c8c2972e69e55f", "4666815a375f39a0", "fed8484f8c641d76", "828700188786ec58",
    "49aae294a2432045", "a1e73f46f9d13ac4",
};
// The entry at index i belongs to Rng seed i + 1000, as the PuTTY test adds 1000 to its loop
// counter.
const char* const kRecordedPuttyOutcomes[] = {
    "e5834fe263cf6961", "243fcfce41f98d5e", "194e93daaaa07cba", "4fa9ff9153a2f9d3",
    "7d2041520e183a3b", "118f3ef628a5c28c", "dda44976fe112c15", "ab109ee333c900dd",
    "c6c40986cc74c15a", "4105d3a773b5930d", "aae74384924c0466", "125c2d1fdbf7d749",
    "068f2f3b5fee7048", "8896c4f05700045d", "135a78067f886b53", "69cd8b9646c30e83",
    "5d045e63dd3f664f", "552343baa5bb1cf6", "c39a00c9280870c1", "7537b50c304e3bd3",
    "a4e56e817e4796d8", "2b6cb7c7909bf781", "7b698fbbaaca10e9", "5cf8577c333c3a4f",
    "5b3a673edcc05c07", "b74320d21080a558", "6c327c8607332900", "262870455bb07c5b",
    "32c4858e22cc2c96", "75070995488f5976", "331140bbf6dea1a7", "c6f3890c4e66a70a",
    "f896c548ec3e6e82", "8dfce2c6bce1b875", "16495ab53a95530f", "8a1bc1a45a5219f7",
    "a795872d4a7225d6", "4764867db5a21097", "469cdc635a5c24e1", "3b88fb4e5ac1cda4",
    "14ffa779f8c3214d", "8d600472fc45a688", "3dac2e30225005bc", "c3ebd877d14a565e",
    "9f8fb69b0030ada8", "a3ee71b972d3f999", "373cb0541a675208", "b94db357764ea743",
    "e686306b794a0d88", "891fe3e904b5d2eb", "32c4858e22cc2c96", "e08f68882e99c056",
    "310a137b5bd4c442", "a53d105ac0d31d28", "1a94ead21f617b12", "32c4858e22cc2c96",
    "32c4858e22cc2c96", "53f6a8b7ab22b0ae", "fb12437db7f93634", "ddf373ebc6f59587",
    "7a75523f966896b6", "4e56519706fd1dda", "d44660ef4a2f355e", "9bfd85adddb385c6",
    "e37c2bbd6bd3fdb1", "67eb20075de7b053", "564d6325759b8849", "313dfa34bb6af114",
    "735d39c0d0b4a382", "2e6ec9173c898368", "17f8afc0d7c4f5a6", "75570519a17fc77f",
    "853179996d3826c1", "20e1c3f74bf4867d", "0634689f8dc5980c", "226f8a2ad99f7edc",
    "a84de284474e190e", "d7b6206b38eea587", "9d4460ead190bb75", "dfb2fe8c9c30c25c",
};

// The processor time of this thread: the bound is about our work, not about how busy the
// machine's other users keep it (the wall clock is printed beside it).
double cpuSeconds() {
    // The clock counts only the calling thread, so work moved to another thread would not show in
    // the result. A value means something only as a difference of two calls: 2 s and 500000000 ns
    // give 2.5, and a later 3.0 means 0.5 s of work.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The old importer took minutes on these inputs; sanitizers and unoptimised builds run
// everything several times slower, so they get a wider budget that still catches that.
#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
constexpr double kCpuBudget = 30.0;
#else
// The budget holds for one parse plus one build in seconds, so each hostile shape gets it afresh.
constexpr double kCpuBudget = 3.0;
#endif

}  // namespace

// A new Rng for each seed keeps the cases independent, so a failing seed can be run again by
// itself.
TEST(ImportAtScale, RandomConfigsGiveTheRecordedResults) {
    for (std::uint32_t seed = 0; seed < std::size(kRecordedConfigOutcomes); ++seed) {
        Rng rng(seed);
        QStringList includes;
        // The list starts empty, is handed to the generator and afterwards goes to the reader that
        // answers the Include lines, so the text has to be generated before it is parsed.
        const QString text = randomSshConfig(rng, includes);
        const QString outcome =
            importOutcome(rng, parseSshConfig(text, kHome, generatedIncludes(includes)));
        // A digest does not tell what differs, so a failure also prints the seed, the input and
        // the whole outcome.
        EXPECT_EQ(digest(outcome), QString::fromLatin1(kRecordedConfigOutcomes[seed]))
            << "seed " << seed << "\n"
            << text.toStdString() << "\n"
            << outcome.toStdString();
    }
    // Many more, as one digest.
    QString all;
    // These 3000 seeds go on where the table of 150 entries stops, so no input is tested twice.
    for (std::uint32_t seed = 150; seed < 3150; ++seed) {
        Rng rng(seed);
        QStringList includes;
        const QString text = randomSshConfig(rng, includes);
        all += importOutcome(rng, parseSshConfig(text, kHome, generatedIncludes(includes)));
    }
    // The digest covers all outcomes joined in seed order. A mismatch shows that at least one seed
    // gives another result, but not which one.
    EXPECT_EQ(digest(all), QStringLiteral("fc5fde84d735f6e8"));
}

TEST(ImportAtScale, RandomPuttyExportsGiveTheRecordedResults) {
    for (std::uint32_t seed = 0; seed < std::size(kRecordedPuttyOutcomes); ++seed) {
        // The table's 80 entries use the Rng seeds 1000 to 1079, and the loop further down goes on
        // with 1080 to 2079.
        Rng rng(seed + 1000);
        const QString text = randomPuttyReg(rng);
        const QString outcome = importOutcome(rng, parsePuttyReg(text));
        EXPECT_EQ(digest(outcome), QString::fromLatin1(kRecordedPuttyOutcomes[seed]))
            << "seed " << seed << "\n"
            << text.toStdString() << "\n"
            << outcome.toStdString();
    }
    QString all;
    for (std::uint32_t seed = 80; seed < 1080; ++seed) {
        Rng rng(seed + 1000);
        // The argument is evaluated in full before importOutcome starts, so the generator's draws
        // come first here too, as in the loop above.
        all += importOutcome(rng, parsePuttyReg(randomPuttyReg(rng)));
    }
    EXPECT_EQ(digest(all), QStringLiteral("d25ad211959613ca"));
}

// A 1 MiB configuration (about 30,000 sections with jump lists and forwards) is read and
// turned into hosts in well under a second, with the result the straightforward importer
// gave (it took minutes).
TEST(ImportAtScale, AOneMebibyteConfigImportsInWellUnderASecond) {
    const QString text = largeSshConfig(1024 * 1024);
    QElapsedTimer wall;
    wall.start();
    const double start = cpuSeconds();
    const auto servers = parseSshConfig(text, kHome);
    // This is the parser's share alone. The later total is measured from the same start and so
    // includes it.
    const double parsed = cpuSeconds() - start;
    // Every server is chosen, with no saved hosts and no keys, so that buildHosts has the most to
    // make.
    const auto hosts = buildHosts(servers, kLocalUser, {}, {}, servers);
    const double total = cpuSeconds() - start;
    std::cout << servers.size() << " servers, " << hosts.size() << " hosts: parse " << parsed
              << " s, all " << total << " s (wall " << wall.elapsed() << " ms)\n";
    // The exact count guards the timing: a parser that stopped early would be fast as well.
    EXPECT_EQ(servers.size(), 30810u);
    EXPECT_LT(total, kCpuBudget);
    // The total is already taken at this point, so describing tens of thousands of servers and
    // hosts does not count against the budget.
    QStringList lines;
    for (const ImportedServer& s : servers) lines << describe(s);
    EXPECT_EQ(digest(lines.join(u'\n') + describe(hosts, {})), QStringLiteral("a4a8db099c22a824"));
}

// A 1 MiB PuTTY export (about 10,000 sessions, some repeated): the same.
TEST(ImportAtScale, AOneMebibytePuttyExportImportsInWellUnderASecond) {
    const QString text = largePuttyReg(1024 * 1024);
    QElapsedTimer wall;
    wall.start();
    const double start = cpuSeconds();
    const auto servers = parsePuttyReg(text);
    const double parsed = cpuSeconds() - start;
    // As with the configuration above, all servers are chosen and none is saved.
    const auto hosts = buildHosts(servers, kLocalUser, {}, {}, servers);
    const double total = cpuSeconds() - start;
    std::cout << servers.size() << " servers, " << hosts.size() << " hosts: parse " << parsed
              << " s, all " << total << " s (wall " << wall.elapsed() << " ms)\n";
    // A wrong count is easier to read than a wrong digest, which is why both are checked.
    EXPECT_EQ(servers.size(), 9875u);
    EXPECT_LT(total, kCpuBudget);
    QStringList lines;
    for (const ImportedServer& s : servers) lines << describe(s);
    EXPECT_EQ(digest(lines.join(u'\n') + describe(hosts, {})), QStringLiteral("7c06e988d0867d0d"));
}

// Shapes a hostile file can take: each stays far from the quadratic cost it had.
TEST(ImportAtScale, HostileShapesStayBounded) {
    QString wildcards, negated, aliasChain, cycles, names, forwards;
    QStringList parts;
    for (int i = 0; i < 15000; ++i) {
        names += QStringLiteral(" n%1").arg(i);
        // The port is i + 1 here, from 1 to 15000; for i = 7 the line reads "LocalForward 8
        // h7:80". The modulo would keep ports in range if the loop count were raised beyond 60000.
        forwards += QStringLiteral(" LocalForward %1 h%2:80\n").arg(1 + i % 60000).arg(i);
        // None of the patterns matches a name, since the names hold no "x". Testing each of 15000
        // names against each of 15000 patterns would take 225 million matches.
        wildcards += QStringLiteral("Host *x%1\n Port 1\nHost a%1\n").arg(i);
        // Here the same number of names and excluding patterns share one Host line, so a single
        // section carries the whole cost.
        negated += QStringLiteral(" a%1 !*b%1").arg(i);
        aliasChain += QStringLiteral("Host h%1\n").arg(i);
        parts << QStringLiteral("h%1").arg(i);
        // For i = 0, a0 jumps through d0, d0 through e0 and x0, and e0 back through d0. In
        // addition x0 is the address of a0 itself, so the chain comes back in two ways.
        cycles += QStringLiteral(
                      "Host a%1\n HostName x%1\n ProxyJump d%1\nHost d%1\n ProxyJump "
                      "e%1,x%1\nHost e%1\n ProxyJump d%1\n")
                      .arg(i);
    }
    // In the last shape the name is 400000 times "a" and the pattern ends in "b", so it can't
    // match. A matcher that tried each start would compare about 200000 letters at each of about
    // 200000 places before giving up.
    const struct {
        const char* shape;
        QString text;
    } cases[] = {
        {"many wildcard sections and many names", wildcards},
        {"many names and negated wildcards in one section",
         QStringLiteral("Host") + negated + "\n Port 2\n"},
        {"a jump list of many aliases",
         aliasChain + QStringLiteral("Host top\n ProxyJump ") + parts.join(u',')},
        {"jump hosts replaced where chains come back", cycles},
        {"many names given many forwards", QStringLiteral("Host") + names + u'\n' + forwards},
        {"a long wildcard pattern and a long name",
         QStringLiteral("Host ") + QString(400000, u'a') + QStringLiteral("\nHost *") +
             QString(200000, u'a') + QStringLiteral("b\n  Port 2\n")},
    };
    for (const auto& c : cases) {
        const double start = cpuSeconds();
        const auto servers =
            parseSshConfig(c.text, kHome, [](const QString&) { return QStringList{}; });
        const auto hosts = buildHosts(servers, kLocalUser, {}, {}, servers);
        const double total = cpuSeconds() - start;
        std::cout << c.shape << ": " << servers.size() << " servers, " << hosts.size() << " hosts, "
                  << total << " s\n";
        // EXPECT lets the loop go on, so one slow shape does not hide the times of the others.
        EXPECT_LT(total, kCpuBudget) << c.shape;
        // Copies of jump hosts ("hop (previous)") have names of a bounded length.
        for (const HostPtr& host : hosts) {
            // An alias from the file may itself be very long, as in the last shape, so the length
            // is checked only for names with the " (" that copies carry.
            if (host->name.contains(QStringLiteral(" ("))) {
                ASSERT_LE(host->name.size(), 200) << c.shape;
            }
        }
        // Without this limit, 15000 names that each take 15000 forwards would hold 225 million
        // entries.
        for (const ImportedServer& server : servers)
            ASSERT_LE(server.forwards.size(), kMaxForwardsPerServer) << c.shape;
    }
}

TEST(ImportAtScale, WildcardPatternsPastTheLimitAreLeftOut) {
    QString text;
    // These patterns take all places but one, and "!c*" below takes the last. They all need a dot
    // in the name, so they match none of a, b and c.
    for (int i = 0; i < kMaxWildcardPatterns - 1; ++i)
        text += QStringLiteral("Host *.n%1\n").arg(i);
    // Too long: left out without counting.
    text += QStringLiteral("Host a !") + QString(kMaxWildcardPatternLength + 1, u'*') +
            QStringLiteral("\n  Port 2200\n");
    // The last two that count, then two past the limit: "!b*" and "*" are left out, the
    // names still count.
    text += QStringLiteral(
        "Host a !c*\n  Port 2201\n"
        "Host b !b* *\n  Port 2202\n"
        "Host c\n  User cee\n");
    const auto servers = parseSshConfig(text, kHome);
    // The name a stands in two sections but gives one server, and the sections with only wildcards
    // give none.
    ASSERT_EQ(servers.size(), 3u);
    // The first section that matches sets the port. Had the overlong pattern been kept, its stars
    // would have excluded a from that section, and the port would be 2201 from the next one.
    EXPECT_EQ(servers[0].port, 2200);
    EXPECT_EQ(servers[1].port, 2202);  // "!b*" would have excluded b
    EXPECT_EQ(servers[2].port, 22);    // "*" would have matched c
    EXPECT_EQ(servers[2].user, QStringLiteral("cee"));
}

// The already-saved check looks addresses up by their case-folded form: it must agree
// with the comparison that ignores case, for letters whose cases are not one to one too.
TEST(ImportAtScale, SavedHostsAreFoundWhateverTheCaseOfTheirAddress) {
    // Several of these letters have more than two forms, such as K, k and the Kelvin sign, or the
    // three sigmas. Plain lower-casing and case folding can treat them differently.
    const QString alphabet =
        QStringLiteral("aAbB.\u00DF\u1E9E\u017FsSK\u212Ak\u0131Ii\u0130\u03C3\u03C2\u03A3") +
        QString::fromUcs4(U"\U00010400\U00010428");
    Rng rng(99);
    auto word = [&] {
        QString text;
        // Words of one to three characters are short enough that many of them meet again in
        // another case.
        for (int n = 1 + rng.below(3); n > 0; --n) {
            const QString c = alphabet.at(rng.below(static_cast<int>(alphabet.size())));
            // The index picks one UTF-16 unit, and four of the 24 units are halves of surrogate
            // pairs. Half a pair is not a character, so a whole one in either case is added
            // instead.
            if (c.at(0).isHighSurrogate() || c.at(0).isLowSurrogate()) {
                text += QString::fromUcs4(rng.chance(50) ? U"\U00010400" : U"\U00010428");
            } else {
                text += c;
            }
        }
        return text;
    };
    std::vector<HostPtr> saved;
    // Each saved host gets two addresses, and a match with either should count. The braces fix the
    // order of the two word() calls, so the seed gives the same hosts each time.
    for (int i = 0; i < 200; ++i)
        saved.push_back(
            std::make_shared<Host>(QStringList{word(), word()}, QStringLiteral("s"), kLocalUser));
    std::vector<ImportedServer> servers;
    for (int i = 0; i < 3000; ++i) {
        ImportedServer server;
        server.alias = QStringLiteral("a%1").arg(i);
        server.hostName = word();
        servers.push_back(server);
    }
    // The answers for the whole list are compared below with isDuplicate, asked for one server at
    // a time.
    const std::vector<bool> found = duplicates(servers, saved, kLocalUser);
    int matches = 0;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const bool expected = isDuplicate(servers[i], saved, kLocalUser);
        EXPECT_EQ(found[i], expected) << servers[i].hostName.toStdString();
        matches += expected ? 1 : 0;
    }
    // If hardly any address matched, two checks that always said no would agree as well.
    EXPECT_GT(matches, 100);
    // buildHosts reuses those saved hosts, and its own hosts for addresses met again.
    QStringList made;
    // This list keeps one spelling of each address that no saved host covers. Two unsaved servers
    // at "aB" and "Ab" add one entry, and buildHosts should likewise make one host for them.
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const QString& address = servers[i].hostName;
        if (!found[i] && std::none_of(made.begin(), made.end(), [&](const QString& m) {
                return m.compare(address, Qt::CaseInsensitive) == 0;
            }))
            made << address;
    }
    EXPECT_EQ(buildHosts(servers, kLocalUser, saved, {}, servers).size(),
              static_cast<std::size_t>(made.size()));
}

TEST(ImportAtScale, AServerKeepsItsFirstForwards) {
    QString text = QStringLiteral("Host a\n");
    // The ports fall from 9000 to 8901, so the order in the file is the reverse of the numeric
    // order and a sorted result would be noticed.
    for (int i = 0; i < 100; ++i) text += QStringLiteral("  LocalForward %1 h:80\n").arg(9000 - i);
    text += QStringLiteral("Host *\n  DynamicForward 1080\n");
    const auto servers = parseSshConfig(text, kHome);
    ASSERT_EQ(servers.size(), 1u);
    ASSERT_EQ(servers[0].forwards.size(), kMaxForwardsPerServer);
    EXPECT_EQ(servers[0].forwards.front().l, 9000);
    // With a limit of 3, the ports 9000, 8999 and 8998 would stay, and 9000 - 3 + 1 is 8998. The
    // forward from "Host *" comes last and finds no room.
    EXPECT_EQ(servers[0].forwards.back().l, 9000 - static_cast<int>(kMaxForwardsPerServer) + 1);
}
