/*
 * Tests how a click on one option changes the marks and greying of others, and how the resulting
 * state is written as a status line. Most click tests start from one of two helpers that choose a
 * clear signature and then a source, because the rules for Armor and Text Only depend on both.
 * State is built up by clicks in order, so moving a click can change what later checks see.
 */
#include "core/option_set.h"

#include <gtest/gtest.h>

namespace vurd {
namespace {

// Clear signature chosen (Armor and Text Only greyed), source Clipboard.
OptionSet ClipboardSource() {
    OptionSet o;
    o.click(Opt::opt_e_s_clear);
    o.click(Opt::opt_s_clip);
    return o;
}

// Clear signature chosen, then the source switched to Files.
OptionSet FilesSource() {
    OptionSet o = ClipboardSource();
    o.click(Opt::opt_s_file);
    return o;
}

// Encryption can't go with a clear signature, so the click moves it to Embedded. Armor and Text
// Only stay marked in both halves, but only the Files source lets the user change them again; the
// clipboard keeps them greyed.
TEST(OptionClicks, EncryptWithClearSignatureSwitchesToEmbedded) {
    OptionSet clip = ClipboardSource();
    clip.click(Opt::opt_e_encr);
    EXPECT_TRUE(clip.marked(Opt::opt_e_encr));
    EXPECT_TRUE(clip.marked(Opt::opt_e_s_embed));
    EXPECT_FALSE(clip.marked(Opt::opt_e_s_clear));
    EXPECT_TRUE(clip.marked(Opt::opt_e_armr) && clip.marked(Opt::opt_e_text));
    EXPECT_FALSE(clip.enabled(Opt::opt_e_armr) || clip.enabled(Opt::opt_e_text));

    OptionSet files = FilesSource();  // Clear keeps Armor and Text Only disabled
    EXPECT_FALSE(files.enabled(Opt::opt_e_armr));
    files.click(Opt::opt_e_encr);
    EXPECT_TRUE(files.marked(Opt::opt_e_encr) && files.marked(Opt::opt_e_s_embed));
    EXPECT_TRUE(files.marked(Opt::opt_e_armr) && files.marked(Opt::opt_e_text));
    EXPECT_TRUE(files.enabled(Opt::opt_e_armr) && files.enabled(Opt::opt_e_text));
}

TEST(OptionClicks, EncryptTestsSignatureAfterToggle) {
    OptionSet o = FilesSource();
    o.click(Opt::opt_e_s_detac);
    // Clicking Detached takes the Encrypt mark off, so this pair has to be set with mark.
    o.mark(Opt::opt_e_encr);  // a state that start-up can restore
    // The click turns Encrypt off, yet the signature still moves from Detached to Embedded: the
    // rule applies in both directions of the toggle.
    o.click(Opt::opt_e_encr);
    EXPECT_FALSE(o.marked(Opt::opt_e_encr));
    EXPECT_TRUE(o.marked(Opt::opt_e_s_embed));
    EXPECT_FALSE(o.marked(Opt::opt_e_s_detac));
}

// No signature turns Encrypt on, Detached and Clear turn it off, and Embedded leaves it as it was,
// which is why Embedded is tried with both starting values. The Clear case clicks the choice
// already marked, and it must stay marked.
TEST(OptionClicks, SignatureChoicesAndEncryptMark) {
    struct Case {
        Opt signature;
        bool encryptBefore;
        bool encryptAfter;
    } cases[] = {
        {Opt::opt_e_s_none, false, true},   {Opt::opt_e_s_detac, true, false},
        {Opt::opt_e_s_clear, true, false},  {Opt::opt_e_s_embed, true, true},
        {Opt::opt_e_s_embed, false, false},
    };
    for (const auto& c : cases) {
        OptionSet o = FilesSource();
        o.setMark(Opt::opt_e_encr, c.encryptBefore);
        o.click(c.signature);
        EXPECT_EQ(o.marked(Opt::opt_e_encr), c.encryptAfter) << static_cast<int>(c.signature);
        // Marks add up as 0 or 1, so a sum of 1 means that exactly one signature choice is set.
        int signatures = o.marked(Opt::opt_e_s_none) + o.marked(Opt::opt_e_s_embed) +
                         o.marked(Opt::opt_e_s_clear) + o.marked(Opt::opt_e_s_detac);
        EXPECT_EQ(signatures, 1);
        EXPECT_TRUE(o.marked(c.signature));
    }
}

TEST(OptionClicks, EncryptOnlyTogglesWithNoneOrEmbedded) {
    // The two choices cover both directions: None has already marked Encrypt, so the click clears
    // it, while Embedded leaves it unmarked and the click sets it.
    for (Opt sig : {Opt::opt_e_s_none, Opt::opt_e_s_embed}) {
        OptionSet o = FilesSource();
        o.click(sig);
        bool before = o.marked(Opt::opt_e_encr);
        o.click(Opt::opt_e_encr);
        EXPECT_NE(o.marked(Opt::opt_e_encr), before);
        EXPECT_TRUE(o.marked(sig));
    }
}

TEST(OptionClicks, SourceRules) {
    OptionSet o = FilesSource();
    o.click(Opt::opt_e_s_embed);  // Armor and Text Only enabled again, marks kept
    EXPECT_TRUE(o.enabled(Opt::opt_e_armr));
    o.click(Opt::opt_e_armr);
    o.click(Opt::opt_e_text);
    EXPECT_FALSE(o.marked(Opt::opt_e_armr) || o.marked(Opt::opt_e_text));
    o.click(Opt::opt_s_clip);  // Clipboard forces both on and greys them
    EXPECT_TRUE(o.marked(Opt::opt_e_armr) && o.marked(Opt::opt_e_text));
    EXPECT_FALSE(o.enabled(Opt::opt_e_armr) || o.enabled(Opt::opt_e_text));
    EXPECT_TRUE(o.marked(Opt::opt_e_s_embed));  // the source never touches the signature
    o.click(Opt::opt_s_file);
    EXPECT_TRUE(o.enabled(Opt::opt_e_armr) && o.enabled(Opt::opt_e_text));
    EXPECT_TRUE(o.marked(Opt::opt_s_file) && !o.marked(Opt::opt_s_clip));
}

TEST(OptionClicks, DecryptionNamesAreOneOfThree) {
    OptionSet o;
    // Original comes twice, so the last click also goes back to a choice that was marked before.
    for (Opt d : {Opt::opt_d_more, Opt::opt_d_orig, Opt::opt_d_current, Opt::opt_d_orig}) {
        o.click(d);
        EXPECT_TRUE(o.marked(d));
        EXPECT_EQ(o.marked(Opt::opt_d_more) + o.marked(Opt::opt_d_orig) + o.marked(Opt::opt_d_current), 1);
    }
    // Pause is a toggle of its own, marked in a new set, so one click clears it.
    o.click(Opt::opt_d_pause);
    EXPECT_FALSE(o.marked(Opt::opt_d_pause));
}

TEST(StatusLine, MenuDefinitionMarks) {
    OptionSet o;
    // A new OptionSet already holds these marks; the number after Armor is the text passed in.
    EXPECT_EQ(StatusLine(o, "720"),
              "Decrypt:Current,Pause    Encrypt:Don't Encrypt,Clear signature,Armor:720,Text,Wipe    "
              "Source:Clipboard");
}

TEST(StatusLine, Pieces) {
    OptionSet o;
    // An empty number is left empty after the colon, and no default takes its place.
    EXPECT_NE(StatusLine(o, "").find(",Armor:,Text,"), std::string::npos);
    o.click(Opt::opt_s_file);
    o.click(Opt::opt_e_s_none);  // marks Encrypt
    o.click(Opt::opt_e_armr);    // Armor off
    o.click(Opt::opt_e_scrn);
    o.click(Opt::opt_d_orig);
    EXPECT_EQ(StatusLine(o, "720"),
              "Decrypt:Original,Pause    Encrypt:Encrypt,No signature,Text,Wipe,Screen    Source:File");
    // Detached takes the Encrypt mark off again, so the line returns to "Don't Encrypt". The "9"
    // doesn't show up, because Armor is still off and its number goes with it.
    o.click(Opt::opt_e_s_detac);
    o.click(Opt::opt_d_more);
    o.click(Opt::opt_d_pause);
    EXPECT_EQ(StatusLine(o, "9"),
              "Decrypt:More    Encrypt:Don't Encrypt,Detached signature,Text,Wipe,Screen    Source:File");
}

TEST(OptionNames, EveryOptionIsFoundByItsName) {
    for (std::size_t i = 0; i < kOptionCount; ++i) {
        // The cast needs the Opt values to run from 0 to kOptionCount - 1 without gaps.
        const Opt o = static_cast<Opt>(i);
        EXPECT_EQ(OptionOfItem(OptionName(o)), o) << OptionName(o);
    }
    EXPECT_EQ(OptionName(Opt::opt_e_armr), "opt_e_armr");
    // Names must match in full and in case: a beginning, a longer word, capitals and an unrelated
    // item all give no option.
    for (const char* other : {"", "opt_e", "opt_e_armor", "OPT_E_ARMR", "key_sig"})
        EXPECT_EQ(OptionOfItem(other), std::nullopt) << other;
}

}  // namespace
}  // namespace vurd
