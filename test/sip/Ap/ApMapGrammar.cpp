/*
 * Fills a MapBuilder with ten small grammars, as rows and nodes rather than code. A block adds its
 * member rows, then the generation rows that encoding and printing follow, then the node graph
 * that decoding walks, and closes with a PDU row for the graph's start. Separators therefore exist
 * twice, as cut texts for output and as literal nodes for input, and must be changed together.
 * Character classes, the ";" text and the word list of TokList are shared between blocks. PDU rows
 * are numbered in the order they are added, so the blocks must stay in the order of MicroPdu.
 */
#include "ApMapGrammar.h"

#include <cstddef>
#include <string>

namespace apmap {

namespace {
const ApClass kMDig = ApClass().range('0', '9');
const ApClass kMLetter = ApClass().range('a', 'z').range('A', 'Z');
// Built from the two constants above, which must stay ahead of it: constants of one source file
// are initialised from top to bottom.
const ApClass kMTok = kMLetter.unite(kMDig);
const ApClass kMAny = ApClass().range(0, 255);
}  // namespace

// Returns the few ids the tests need to spoil single rows. It expects an empty builder, since rows
// already in it would shift the PDU numbers.
MicroIds buildMicro(MapBuilder &b) {
  MicroIds ids{};
  uint16_t dig = b.rcc(kMDig);
  uint16_t tok = b.rcc(kMTok);
  uint16_t any = b.rcc(kMAny);
  uint16_t semi = b.cut(";");

  // A number member: a run of digits stored by a Sng node.
  auto number = [&](uint16_t ele, uint16_t next) {
    // The run itself has no length limit. Too many digits or too large a value is refused when the
    // number is stored, with error 25, not by the graph.
    return b.elem(
        {ele, 1, 1, dig}, [&](uint16_t end) { return b.rca(dig, 1, 0xFFFF, b.sng(ele, end)); },
        next);
  };

  // 0 NumRec
  {
    uint16_t r = b.rule("NumRec", sizeof(NumRec), apMapVar_Record);
    // The widths act on output only: 7 is written as "007" here and as nine spaces and a 7 for mB,
    // while 1234 still comes out whole in mA. Decoding takes "7;1;5" as well.
    uint16_t eA = b.add(Mem("mA", apMapVar_U32, offsetof(NumRec, mA)).width(3));
    uint16_t eB = b.add(Mem("mB", apMapVar_U32, offsetof(NumRec, mB)).width(10));
    uint16_t eC = b.add(Mem("mC", apMapVar_U16, offsetof(NumRec, mC)));
    // The ";" is the text before mB and before mC, so none follows the last number.
    b.elements(r, {b.genOne(eA, offsetof(NumRec, mA)), b.genOne(eB, offsetof(NumRec, mB), semi),
                   b.genOne(eC, offsetof(NumRec, mC), semi)});
    uint16_t sngB = b.sng(eB, 0);  // named by B's Ele node, which stores the value itself
    uint16_t start = b.ptr(r, 0, [&](uint16_t pte) {
      uint16_t c = number(eC, pte);
      Elem sb{eB, 1, 1, dig};
      // The Ele node does the storing for mB, so its body below runs straight to its end without a
      // Sng node. mA and mC take the other way through number().
      sb.mEleBits = apBit_Once | apBit_Sng;
      sb.mSng = sngB;
      uint16_t nb = b.elem(
          sb, [&](uint16_t end) { return b.rca(dig, 1, 0xFFFF, end); }, b.lit(";", c));
      ids.numElrNode = number(eA, b.lit(";", nb));
      return ids.numElrNode;
    });
    // The last argument asks for the whole text to be used: "1;1;1x" decodes its three numbers and
    // still fails with 36.
    b.pdu(start, r, 1);
  }

  // 1 TokList
  uint16_t rTok = b.rule("TokList", sizeof(TokNode), apMapVar_List, 1);
  uint16_t eW = b.add(Mem("mWord", apMapVar_TextRef, offsetof(TokNode, mWord))
                          .bit(offsetof(TokNode, bit_mask), 0x80));
  auto word = [&](uint16_t next) {
    return b.elem(
        {eW, 1, 1, tok}, [&](uint16_t end) { return b.rca(tok, 1, 0xFFFF, b.sng(eW, end)); }, next);
  };
  {
    uint16_t comma = b.cut(",");
    // Two entries: the first node is written by the one without a comma, later nodes by the other.
    // The 8 is the offset of bit_mask behind an 8-byte next pointer and must agree with the offset
    // given to bit() above.
    b.elements(rTok, {b.genOne(eW, offsetof(TokNode, mWord), 0, 0, 0x80, 8),
                      b.genOne(eW, offsetof(TokNode, mWord), comma, 0, 0x80, 8)});
    uint16_t start = b.ptr(rTok, 0, [&](uint16_t pte) {
      // Member 0, as the list is the PDU itself and not a field. Clearing the bits removes the
      // default apBit_Once, which would stop the repetition.
      Elem e{0, 1, 0xFFFF, tok};
      e.mEleBits = 0;
      // Later rounds take the comma first and start a node only if a word byte follows. On "a,b,"
      // the list therefore falls back to "a,b" with 3 bytes used, and the PDU row turns the rest
      // into error 36.
      return b.elem(
          e, [&](uint16_t end) { return b.lst(word(end)); }, pte,
          [&](uint16_t end) { return b.lit(",", b.lst(word(end), tok)); });
    });
    b.pdu(start, rTok, 1);
    ids.tokList = rTok;
  }

  // 2 MethodRec
  {
    uint16_t rEnum = b.rule("Method", sizeof(uint32_t), apMapVar_Enum);
    // A literal's value must equal its place in the choice list below: encoding value 1 looks up
    // the second entry and fails with 51 if that literal carries another number. Output uses the
    // upper-case text, the printer the lower-case name.
    uint16_t lInv = b.add(Mem("invite", apMapVar_Lit, 0).literal("INVITE", 0));
    uint16_t lInfo = b.add(Mem("info", apMapVar_Lit, 0).literal("INFO", 1));
    uint16_t lInfos = b.add(Mem("infos", apMapVar_Lit, 0).literal("INFOS", 2));
    uint16_t lAck = b.add(Mem("ack", apMapVar_Lit, 0).literal("ACK", 3));
    b.elements(rEnum,
               {b.genChoice(0, {{lInv, 0, 0}, {lInfo, 0, 1}, {lInfos, 0, 2}, {lAck, 0, 3}})});
    uint16_t r = b.rule("MethodRec", sizeof(MethodRec), apMapVar_Record);
    uint16_t eM = b.add(Mem("mMethod", apMapVar_Enum, 0).ref(rEnum));
    b.elements(r, {b.genOne(eM, 0)});
    uint16_t start = b.ptr(r, 0, [&](uint16_t pte) {
      return b.elem(
          {eM, 1, 1, b.rcc(ApClass().with("IAia"))},
          [&](uint16_t end) {
            // Shared tail of the four keywords: a first Sng node names the literal that matched,
            // and this one stores its value in mMethod.
            uint16_t sm = b.sng(eM, end);
            uint16_t sInfo = b.sng(lInfo, sm);
            uint16_t infos = b.lit("S", b.sng(lInfos, sm), true);
            // "INFO" is also the start of "INFOS", so the next byte decides. Any byte but S ends
            // the keyword: "INFOX" yields INFO with 4 bytes used, then fails as trailing text.
            uint16_t afterInfo = b.alt(
                {{ApClass().with("Ss"), infos}, {ApClass().range(0, 255).without("Ss"), sInfo}});
            // "INFO" at the end of the text goes straight to its value.
            uint16_t info = b.lit("INFO", afterInfo, true, sInfo);
            uint16_t invite = b.lit("INVITE", b.sng(lInv, sm), true);
            uint16_t ack = b.lit("ACK", b.sng(lAck, sm), true);
            uint16_t a3 = b.alt({{ApClass().with("Vv"), invite}, {ApClass().with("Ff"), info}});
            uint16_t a2 = b.alt({{ApClass().with("Nn"), a3}});
            return b.alt({{ApClass().with("Ii"), a2}, {ApClass().with("Aa"), ack}});
          },
          pte);
    });
    b.pdu(start, r, 1);
    ids.methodLit = lInfo;
  }

  // 3 ParamSet
  {
    uint16_t r = b.rule("ParamSet", sizeof(ParamSet), apMapVar_Record, 1, b.cut("["), b.cut("]"));
    uint16_t eA = b.add(Mem("mA", apMapVar_U32, offsetof(ParamSet, mA)));
    uint16_t eB = b.add(Mem("mB", apMapVar_U32, offsetof(ParamSet, mB)));
    uint16_t eC = b.add(Mem("mC", apMapVar_U32, offsetof(ParamSet, mC)).bit(0, 0x80));
    // Output order is fixed, so "[b=2;a=1]" is written back as "[a=1;b=2]". The ";" is part of the
    // prefix, so a clear 0x80 bit drops mC along with its separator.
    b.elements(r, {b.genOne(eA, offsetof(ParamSet, mA), b.cut("a=")),
                   b.genOne(eB, offsetof(ParamSet, mB), b.cut(";b=")),
                   b.genOne(eC, offsetof(ParamSet, mC), b.cut(";c="), 0, 0x80, 0)});
    // Size 0: these two rules only structure the text. Their members carry offsets in ParamSet and
    // land there.
    uint16_t rRound = b.rule("ParamRound", 0, apMapVar_Record);
    uint16_t rMem = b.rule("ParamMember", 0, apMapVar_Record);
    uint16_t first = b.rcc(ApClass().with("abc"));
    // The mask 0x3 is a's 0x01 plus b's 0x02, compared when the set closes. "[a=1]" has gathered
    // only 1 and fails with 34.
    uint16_t bt = b.btr(0x3, b.rcc(ApClass().with("]")));
    // A member: "name=" and its number, then its Bte; the next member is the alternative.
    auto member = [&](const char *name, uint16_t ele, uint16_t bChoice, uint32_t val,
                      uint16_t next) {
      // Without a next member the alternative stays empty, so a name that none of them matches
      // fails the decode.
      Body alt;
      if (next != 0) alt = [next](uint16_t) { return next; };
      return b.ptr(
          rMem, apBit_Once,
          [&](uint16_t pte) {
            return b.lit(std::string(name) + "=", number(ele, b.bte(ele, pte, bChoice, 0, val)));
          },
          alt);
    };
    // bChoice 2 marks a mandatory member, 3 an optional one that may come once. The two kinds are
    // counted apart, so c can use 0x01 although a has it: "[c=3;b=2]" gathers 2, not 3. A new
    // mandatory member needs its own bit here and in the mask above.
    uint16_t pc = member("c", eC, 3, 0x01, 0);
    uint16_t pb = member("b", eB, 2, 0x02, pc);
    uint16_t pa = member("a", eA, 2, 0x01, pb);
    uint16_t start = b.ptr(r, 0, [&](uint16_t pte) {
      Elem s{0, 1, 0xFFFF, first};
      s.mElrBits = apBit_Set;
      s.mEleBits = apBit_Set;
      s.mBtr = bt;
      uint16_t set = b.elem(
          s,
          [&](uint16_t) {
            return b.ptr(rRound, 0, [&](uint16_t rpte) {
              // The separator closes a round and may be absent, so the last member needs none
              // before "]".
              uint16_t sep = b.elem(
                  {0, 0, 1, b.rcc(ApClass().with(";"))},
                  [&](uint16_t end) { return b.lit(";", end); }, rpte);
              return b.elem(
                  {0, 1, 1, first}, [&](uint16_t) { return pa; }, sep);
            });
          },
          b.lit("]", pte));
      return b.lit("[", set);
    });
    b.pdu(start, r, 1);
  }

  // 4 SkipRec
  {
    uint16_t r = b.rule("SkipRec", sizeof(SkipRec), apMapVar_Record);
    uint16_t eLen = b.add(Mem("mLen", apMapVar_SkipNum, offsetof(SkipRec, mLen)));
    uint16_t eData = b.add(Mem("mData", apMapVar_TextRef, offsetof(SkipRec, mData)));
    b.elements(r, {b.genOne(eLen, offsetof(SkipRec, mLen)),
                   b.genOne(eData, offsetof(SkipRec, mData), b.cut(":"))});
    uint16_t start = b.ptr(r, 0, [&](uint16_t pte) {
      // Skp takes as many bytes as the count decoded before it, whatever they are. With "9:abc" it
      // takes the rest and the decode ends there as a success, leaving mData null.
      uint16_t data = b.elem(
          {eData, 0, 1, any}, [&](uint16_t end) { return b.skp(eData, b.sng(eData, end)); }, pte);
      // The count may be missing, which number() would not allow: ":abc" gets as far as the Skp
      // node and fails there with 20.
      return b.elem(
          {eLen, 0, 1, dig}, [&](uint16_t end) { return b.rca(dig, 1, 0xFFFF, b.sng(eLen, end)); },
          b.lit(":", data));
    });
    b.pdu(start, r, 1);
  }

  // 5 AltRec
  {
    const uint16_t u = offsetof(AltRec, u);
    uint16_t rVer = b.rule("AltVer", sizeof(AltVer), apMapVar_Record);
    // AltVer's members have two sets of rows. This one counts from AltVer and serves output
    // through mVer; the set below counts from AltRec and serves decoding, where AltValue has no
    // record of its own.
    uint16_t eVaIn = b.add(Mem("mA", apMapVar_U32, offsetof(AltVer, mA)));
    uint16_t eVbIn = b.add(Mem("mB", apMapVar_U32, offsetof(AltVer, mB)));
    b.elements(rVer, {b.genOne(eVaIn, offsetof(AltVer, mA)),
                      b.genOne(eVbIn, offsetof(AltVer, mB), b.cut("."))});
    uint16_t eVa = b.add(Mem("mA", apMapVar_U32, u + offsetof(AltVer, mA)));
    // The choice number hangs on the second number, so it is set only once "A.B" is complete. For
    // "12" the first body stores 12 and fails at the missing dot, then the second body stores mNum
    // in the same place with choice 2.
    uint16_t eVb = b.add(Mem("mB", apMapVar_U32, u + offsetof(AltVer, mB)).choice(0, 1));
    uint16_t eVer = b.add(Mem("mVer", apMapVar_Record, u).ref(rVer));
    uint16_t eNum = b.add(Mem("mNum", apMapVar_U32, u).choice(0, 2));
    uint16_t eName = b.add(Mem("mName", apMapVar_TextRef, u).choice(0, 3));
    uint16_t r = b.rule("AltRec", sizeof(AltRec), apMapVar_Record);
    b.elements(r, {b.genChoice(u, {{eVer, 0, 1}, {eNum, 0, 2}, {eName, 0, 3}})});
    uint16_t rV = b.rule("AltValue", 0, apMapVar_Record);
    uint16_t letters = b.rcc(kMLetter);
    uint16_t start = b.ptr(r, 0, [&](uint16_t pte) {
      // The class admits digits and letters, so "abc" enters too. Both rule bodies want a digit
      // and fail, and the element's own alternative then takes the word.
      return b.elem(
          {0, 1, 1, tok},
          [&](uint16_t) {
            return b.ptr(
                rV, 0, [&](uint16_t vpte) { return number(eVa, b.lit(".", number(eVb, vpte))); },
                [&](uint16_t vpte) { return number(eNum, vpte); });
          },
          pte, {}, [&](uint16_t end) { return b.rca(letters, 1, 0xFFFF, b.sng(eName, end)); });
    });
    // Trailing text is allowed here: "12.x" decodes as mNum 12 with 2 bytes used.
    b.pdu(start, r, 0);
  }

  // 6 EscRec
  {
    uint16_t r = b.rule("EscRec", sizeof(EscRec), apMapVar_Record);
    uint16_t eT = b.add(Mem("mText", apMapVar_EscText, 0));
    b.elements(r, {b.genOne(eT, 0)});
    uint16_t start = b.ptr(r, 0, [&](uint16_t pte) {
      // The run may reach 65535 bytes, but a selection ends at 65000: one byte more fails with 35.
      return b.elem(
          {eT, 1, 1, any}, [&](uint16_t end) { return b.rca(any, 1, 0xFFFF, b.sng(eT, end)); },
          pte);
    });
    b.pdu(start, r, 1);
  }

  // 7 Nest
  {
    uint16_t r = b.rule("Nest", 8, apMapVar_Record);
    uint16_t open = b.rcc(ApClass().with("("));
    // The rule contains itself, so its node id must exist before its body does. ptrAt() fills the
    // node in below, using the same lambda as the outermost level.
    uint16_t inner = b.reserve();
    auto level = [&](uint16_t pte) {
      return b.lit("(", b.elem(
                            {0, 0, 1, open}, [&](uint16_t) { return inner; }, b.lit(")", pte)));
    };
    b.ptrAt(inner, r, 0, level);
    b.pdu(b.ptr(r, 0, level), r, 1);
  }

  // 8 Outer
  {
    uint16_t rIn = b.rule("Inner", sizeof(Inner), apMapVar_Record);
    uint16_t eX = b.add(Mem("mX", apMapVar_U32, offsetof(Inner, mX)));
    b.elements(rIn, {b.genOne(eX, offsetof(Inner, mX), b.cut("x"))});
    uint16_t r = b.rule("Outer", sizeof(Outer), apMapVar_Record, 1);
    // Offset 2 is choice when counted from Outer and tag when counted from Inner, so the result
    // shows which record the 7 went to: "x1x2;a" leaves tag at 0, "x1;a" sets both.
    uint16_t eIn = b.add(Mem("mIn", apMapVar_Record, offsetof(Outer, mIn))
                             .ref(rIn)
                             .choice(offsetof(Outer, choice), 7));
    uint16_t eWords =
        b.add(Mem("mWords", apMapVar_List, offsetof(Outer, mWords)).ref(rTok).bit(0, 0x40));
    b.elements(r, {b.genOne(eIn, offsetof(Outer, mIn)),
                   b.genOne(eWords, offsetof(Outer, mWords), semi, 0, 0x40, 0)});
    uint16_t xr = b.rcc(ApClass().with("x"));
    uint16_t semiR = b.rcc(ApClass().with(";"));
    uint16_t start = b.ptr(r, 0, [&](uint16_t pte) {
      // Used for both places of the list, with the same member. The second entry goes on from the
      // last node, so "x1;a,b;c" gives one list and is written back as "x1;a,b,c".
      auto words = [&](uint16_t next) {
        Elem l{eWords, 1, 0xFFFF, tok};
        l.mElrBits = apBit_Member;
        l.mEleBits = apBit_Member;
        return b.elem(
            l, [&](uint16_t end) { return b.lst(word(end)); }, next,
            [&](uint16_t end) { return b.lit(",", b.lst(word(end), tok)); });
      };
      uint16_t second = b.elem(
          {0, 0, 1, semiR}, [&](uint16_t end) { return b.lit(";", words(end)); }, pte);
      // Two rounds at most, both into the same mIn: after "x1x2" mX is 2.
      Elem in{eIn, 1, 2, xr};
      in.mElrBits = apBit_Member;
      in.mEleBits = apBit_Member;
      return b.elem(
          in, [&](uint16_t end) { return b.lit("x", number(eX, end)); }, b.lit(";", words(second)));
    });
    b.pdu(start, r, 1);
  }
  // 9 MiscRec
  {
    uint16_t r = b.rule("MiscRec", sizeof(MiscRec), apMapVar_Record);
    uint16_t bar = b.cut("|");
    // The capacity excludes the NUL, hence 4 for the five bytes of mTag. It must follow the array
    // sizes in MiscRec, as it is what refuses "abcde".
    uint16_t eTag = b.add(Mem("mTag", apMapVar_TextInline, offsetof(MiscRec, mTag)).cap(4));
    uint16_t eOct = b.add(Mem("mOct", apMapVar_OctInline, offsetof(MiscRec, mOct)).cap(4));
    uint16_t eRef = b.add(Mem("mRef", apMapVar_OctRef, offsetof(MiscRec, mRef)));
    uint16_t eCh = b.add(Mem("mCh", apMapVar_Char, offsetof(MiscRec, mCh)));
    uint16_t eF = b.add(Mem("mF", apMapVar_Float, offsetof(MiscRec, mF)));
    b.elements(
        r, {b.genOne(eTag, offsetof(MiscRec, mTag)), b.genOne(eOct, offsetof(MiscRec, mOct), bar),
            b.genOne(eRef, offsetof(MiscRec, mRef), bar),
            b.genOne(eCh, offsetof(MiscRec, mCh), bar), b.genOne(eF, offsetof(MiscRec, mF), bar)});
    uint16_t real = b.rcc(kMDig.with("."));
    // Like number(), but for a given class. The run is not limited to the member's room, so an
    // oversized value is refused on storing: "ZZ" for mCh gives 25.
    auto field = [&](uint16_t ele, uint16_t cls, uint16_t next) {
      return b.elem(
          {ele, 1, 1, cls}, [&](uint16_t end) { return b.rca(cls, 1, 0xFFFF, b.sng(ele, end)); },
          next);
    };
    uint16_t start = b.ptr(r, 0, [&](uint16_t pte) {
      uint16_t f = field(eF, real, pte);
      uint16_t c = field(eCh, tok, b.lit("|", f));
      uint16_t ref = field(eRef, tok, b.lit("|", c));
      uint16_t oct = field(eOct, tok, b.lit("|", ref));
      return field(eTag, tok, b.lit("|", oct));
    });
    b.pdu(start, r, 1);
  }
  return ids;
}

}  // namespace apmap
