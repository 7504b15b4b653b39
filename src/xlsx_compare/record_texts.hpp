// The fixed Korean texts of the comparison's records, in one place: the descriptions of
// the cell-level, sheet-level and structure records, the labels of the format aspects,
// the reasons given for an alignment, and the three-way statuses. Records point at these texts;
// they live as long as the process.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace vemora {

// Descriptions of cell-level records, by kind.
namespace description {
inline constexpr std::string_view kEnteredChanged = "입력값이 변경되었습니다.";
inline constexpr std::string_view kCalculatedChanged = "수식의 계산값이 변경되었습니다.";
inline constexpr std::string_view kFormulaChanged = "수식이 변경되었습니다.";
inline constexpr std::string_view kFormatChanged = "셀 서식이 변경되었습니다.";
inline constexpr std::string_view kRowInserted = "행이 삽입되었습니다.";
inline constexpr std::string_view kRowDeleted = "행이 삭제되었습니다.";
inline constexpr std::string_view kColumnInserted = "열이 삽입되었습니다.";
inline constexpr std::string_view kColumnDeleted = "열이 삭제되었습니다.";
}  // namespace description

// The cell of an inserted or deleted row's record: its 1-based number and this suffix.
inline constexpr std::string_view kRowCellSuffix = "행";

// The alignment reason of every record of a positional comparison.
inline constexpr std::string_view kSameAddressReason = "같은 셀 주소를 비교했습니다.";

// Texts of the sheet-level records (kind "structure").
namespace sheet_text {
inline constexpr std::string_view kNameCell = "시트 이름";
inline constexpr std::string_view kNameChanged = "시트 이름이 변경되었습니다.";
inline constexpr std::string_view kSheetCell = "시트";
inline constexpr std::string_view kPresent = "있음";
inline constexpr std::string_view kAbsent = "없음";
inline constexpr std::string_view kDeleted = "시트가 삭제되었습니다.";
inline constexpr std::string_view kAdded = "시트가 추가되었습니다.";
}  // namespace sheet_text

// Fixed texts of the structure records.
namespace structure_text {
inline constexpr std::string_view kNone = "없음";
inline constexpr std::string_view kPresent = "있음";
inline constexpr std::string_view kSet = "설정됨";
inline constexpr std::string_view kWorkbookSheet = "(워크북)";
inline constexpr std::string_view kVbaSheet = "(VBA)";

inline constexpr std::string_view kLayoutCell = "시트 구조";
inline constexpr std::string_view kLayoutChanged =
    "행·열·병합·창 고정 또는 인쇄 구조가 변경되었습니다.";
inline constexpr std::string_view kSheetProtectionCell = "시트 보호";
inline constexpr std::string_view kSheetProtectionChanged = "시트 보호 설정이 변경되었습니다.";
inline constexpr std::string_view kCommentChanged = "주석 또는 메모가 변경되었습니다.";
inline constexpr std::string_view kHyperlinkChanged = "하이퍼링크 대상이 변경되었습니다.";
inline constexpr std::string_view kModuleChanged = "VBA 모듈 소스가 변경되었습니다.";
inline constexpr std::string_view kProjectCell = "VBA 프로젝트";
inline constexpr std::string_view kProjectChanged = "VBA 프로젝트가 변경되었습니다.";
inline constexpr std::string_view kNameChanged = "정의된 이름이 변경되었습니다.";
inline constexpr std::string_view kWorkbookProtectionCell = "워크북 보호";
inline constexpr std::string_view kWorkbookProtectionChanged = "워크북 보호 설정이 변경되었습니다.";
inline constexpr std::string_view kConnectionChanged =
    "데이터 연결 또는 외부 참조가 변경되었습니다.";
inline constexpr std::string_view kPivotChanged = "피벗 테이블 또는 캐시 구성이 변경되었습니다.";
inline constexpr std::string_view kVisualChanged = "차트·도형·이미지 객체가 변경되었습니다.";

inline constexpr std::string_view kConnectionCategory = "데이터 연결";
inline constexpr std::string_view kPivotCategory = "피벗 테이블";
inline constexpr std::string_view kVisualCategory = "시각 객체";
}  // namespace structure_text

// The label and description of each aspect of a format, in the order of StyleAspect.
struct StyleAspectText {
  std::string_view label;
  std::string_view description;
};

inline constexpr std::array<StyleAspectText, 6> kStyleAspectTexts = {{
    {"숫자 형식", "셀의 숫자 형식이 변경되었습니다."},
    {"글꼴", "셀의 글꼴이 변경되었습니다."},
    {"채우기", "셀의 채우기가 변경되었습니다."},
    {"테두리", "셀의 테두리가 변경되었습니다."},
    {"정렬/표시 속성", "셀의 정렬/표시 속성이 변경되었습니다."},
    {"추가 서식", "셀의 추가 서식이 변경되었습니다."},
}};

// The reasons of an alignment row, by reason code: for rows and for columns. A code past
// the lists has the default text.
namespace alignment_text {
inline constexpr std::string_view kRowReasonTexts[] = {
    "양쪽에서 유일한 행 내용이 일치합니다.",
    "고유 anchor 사이에 새 행이 삽입되었습니다.",
    "고유 anchor 사이에서 기존 행이 삭제되었습니다.",
    "모호한 대형 구간을 같은 상대 위치로 비교했습니다.",
    "모호한 대형 구간의 남은 이전 행입니다.",
    "모호한 대형 구간의 남은 새 행입니다.",
    "anchor 사이의 행 내용 순서가 일치합니다.",
    "anchor 사이의 같은 상대 위치에서 행 내용이 수정되었습니다.",
    "anchor 사이에 새 행이 삽입되었습니다.",
    "anchor 사이에서 기존 행이 삭제되었습니다.",
    "사용자가 이 위치의 대응 관계를 직접 지정했습니다.",
};
inline constexpr std::string_view kColumnReasonTexts[] = {
    "양쪽에서 유일한 열 내용이 일치합니다.",
    "고유 anchor 사이에 새 열이 삽입되었습니다.",
    "고유 anchor 사이에서 기존 열이 삭제되었습니다.",
    "모호한 대형 구간을 같은 상대 위치로 비교했습니다.",
    "모호한 대형 구간의 남은 이전 열입니다.",
    "모호한 대형 구간의 남은 새 열입니다.",
    "anchor 사이의 열 내용 순서가 일치합니다.",
    "anchor 사이의 같은 상대 위치에서 열 내용이 수정되었습니다.",
    "anchor 사이에 새 열이 삽입되었습니다.",
    "anchor 사이에서 기존 열이 삭제되었습니다.",
    "사용자가 이 위치의 대응 관계를 직접 지정했습니다.",
};

inline constexpr std::string_view kDefaultReasonText = "Smart Alignment로 대응 위치를 찾았습니다.";

}  // namespace alignment_text

// The three-way comparison's status words with their Korean descriptions, and the pieces
// of the sentence that reports a sheet whose rows or columns one side moved.
namespace three_way_status {
inline constexpr std::string_view kOursOnly = "oursOnly";
inline constexpr std::string_view kTheirsOnly = "theirsOnly";
inline constexpr std::string_view kSameChange = "sameChange";
inline constexpr std::string_view kConflict = "conflict";
inline constexpr std::string_view kOursOnlyText = "내 버전에서만 변경되었습니다.";
inline constexpr std::string_view kTheirsOnlyText = "상대 버전에서만 변경되었습니다.";
inline constexpr std::string_view kSameChangeText = "양쪽에서 동일하게 변경되었습니다.";
inline constexpr std::string_view kConflictText = "양쪽에서 서로 다르게 변경되었습니다.";
inline constexpr std::string_view kOursVersion = "내 버전";
inline constexpr std::string_view kTheirsVersion = "상대 버전";
inline constexpr std::string_view kShiftFrom = "에서 ";
inline constexpr std::string_view kShiftRows = "행";
inline constexpr std::string_view kShiftColumns = "열";
inline constexpr std::string_view kShiftMoved = "을 추가·삭제·이동해 ";
inline constexpr std::string_view kShiftAdvice =
    "부터 셀 주소가 어긋났습니다. 이 시트는 셀 단위로 병합할 수 없으니 시트 전체를 한쪽으로 "
    "선택하세요.";
}  // namespace three_way_status

}  // namespace vemora
