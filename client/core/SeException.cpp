/*
 * Gives a fault's exception record a text and carries the base exception behaviour. CSE_Exception
 * copies the record and the register part of the context when it is built, so the text can be made
 * later from its own copy. GetErrorMessage describes the record and, when one is linked, the
 * nested record after a separator, in one wide buffer. Describe and Append write byte text widened
 * to char16_t, cut to the room given. Building any CExceptionBase marks the logger's exception
 * depth for the calling thread.
 */
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "client/core/btrace.h"

namespace {

// Each description is cut by snprintf at 255 characters.
constexpr std::size_t kDescriptionBuffer = 256;

// Null for codes without a name here, including the access violation, which Describe handles on
// its own.
const char* NameOf(std::uint32_t code)
{
    switch (code) {
    case EXCEPTION_DATATYPE_MISALIGNMENT: return "DATATYPE_MISALIGNMENT";
    case EXCEPTION_BREAKPOINT: return "BREAKPOINT";
    case EXCEPTION_SINGLE_STEP: return "SINGLE_STEP";
    case EXCEPTION_IN_PAGE_ERROR: return "IN_PAGE_ERROR";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "ILLEGAL_INSTRUCTION";
    case EXCEPTION_NONCONTINUABLE_EXCEPTION: return "NONCONTINUABLE_EXCEPTION";
    case EXCEPTION_INVALID_DISPOSITION: return "INVALID_DISPOSITION";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "ARRAY_BOUNDS_EXCEEDED";
    case EXCEPTION_FLT_DENORMAL_OPERAND: return "FLT_DENORMAL_OPERAND";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO: return "FLT_DIVIDE_BY_ZERO";
    case EXCEPTION_FLT_INEXACT_RESULT: return "FLT_INEXACT_RESULT";
    case EXCEPTION_FLT_INVALID_OPERATION: return "FLT_INVALID_OPERATION";
    case EXCEPTION_FLT_OVERFLOW: return "FLT_OVERFLOW";
    case EXCEPTION_FLT_STACK_CHECK: return "FLT_STACK_CHECK";
    case EXCEPTION_FLT_UNDERFLOW: return "FLT_UNDERFLOW";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "INT_DIVIDE_BY_ZERO";
    case EXCEPTION_INT_OVERFLOW: return "INT_OVERFLOW";
    case EXCEPTION_PRIV_INSTRUCTION: return "PRIV_INSTRUCTION";
    case EXCEPTION_STACK_OVERFLOW: return "STACK_OVERFLOW";
    default: return nullptr;
    }
}

// Describes one record into at most nRoom characters of pszOut; returns the characters written.
// Uses no heap, so the fault handler can call it.
std::size_t Describe(const St_ExceptionRecord& record, char16_t* pszOut, std::size_t nRoom)
{
    char text[kDescriptionBuffer] = {};
    // Any nonzero flag counts as noncontinuable.
    const char* continuable = record.ExceptionFlags != 0 ? SE_NONCONTINUABLE : SE_CONTINUABLE;
    const auto ip = static_cast<unsigned long long>(record.ExceptionAddress);
    // For an access violation the first information word tells read (0) from write, and the second
    // is the address touched.
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION) {
        std::snprintf(text, sizeof text, SE_ACCESS_VIOLATION_TEXT, record.ExceptionCode, ip,
                      record.ExceptionInformation[0] != 0 ? SE_WRITE : SE_READ,
                      static_cast<unsigned long long>(record.ExceptionInformation[1]), continuable);
    } else if (const char* name = NameOf(record.ExceptionCode)) {
        std::snprintf(text, sizeof text, SE_NAMED_TEXT, name, record.ExceptionCode, ip, continuable);
    } else {
        std::snprintf(text, sizeof text, SE_UNKNOWN_TEXT, record.ExceptionCode, ip, continuable);
    }
    // The text is cut to nRoom and not terminated; GetErrorMessage places the terminator.
    const std::size_t count = std::min(std::strlen(text), nRoom);
    for (std::size_t i = 0; i < count; ++i)
        pszOut[i] = static_cast<unsigned char>(text[i]);
    return count;
}

std::size_t Append(const char* text, char16_t* pszOut, std::size_t nRoom)
{
    const std::size_t count = std::min(std::strlen(text), nRoom);
    for (std::size_t i = 0; i < count; ++i)
        pszOut[i] = static_cast<unsigned char>(text[i]);
    return count;
}

} // namespace

// Every exception built records the thread's current nesting depth, so a later call-stack dump can
// tell the frames open at that moment.
CExceptionBase::CExceptionBase(bool bAutoDelete) : m_bAutoDelete(bAutoDelete ? 1 : 0)
{
    if (ISysLog* log = g_pSysLog.load(std::memory_order_acquire))
        log->MarkExceptionDepth();
}

// Only auto-deleting exceptions free themselves; any other stays owned by whoever made it.
void CExceptionBase::Delete()
{
    if (m_bAutoDelete)
        delete this;
}

int CExceptionBase::Report(std::uint32_t, std::uint32_t) { return 0; }

// Built as auto-deleting, so CSysLog::LogException frees it through Delete.
CSE_Exception::CSE_Exception(std::uint32_t nSeCode, const St_ExceptionPointers* pExceptionPointers) : CExceptionBase(true)
{
    m_nExceptionType = EXCEPTION_TYPE_SE;
    m_nExceptionCode = static_cast<std::int32_t>(nSeCode);
    if (pExceptionPointers && pExceptionPointers->ExceptionRecord) {
        m_record = *pExceptionPointers->ExceptionRecord;
        // The parameter count is clamped so it never claims more entries than the array holds.
        m_record.NumberParameters = std::min(m_record.NumberParameters, EXCEPTION_MAXIMUM_PARAMETERS);
    }
    // The kernel's signal frame matches ucontext_t only up to the registers.
    if (pExceptionPointers && pExceptionPointers->ContextRecord)
        std::memcpy(&m_context, pExceptionPointers->ContextRecord, offsetof(ucontext_t, uc_mcontext) + sizeof(mcontext_t));
}

void CSE_Exception::GetErrorMessage(char16_t* pszBuffer, std::uint32_t nMaxChars) const
{
    if (!pszBuffer || nMaxChars == 0)
        return;
    // One character is kept back for the terminator, e.g. nMaxChars 256 leaves room for 255.
    const std::size_t room = nMaxChars - 1;
    std::size_t length = Describe(m_record, pszBuffer, room);
    // The nested record is only described when the first one produced text.
    if (length > 0 && m_record.ExceptionRecord) {
        // The separator needs more than SE_NESTED_MIN_ROOM characters left; the nested description
        // is still tried, cut to whatever remains.
        if (room - length > static_cast<std::size_t>(SE_NESTED_MIN_ROOM))
            length += Append(SE_NESTED_TEXT, pszBuffer + length, room - length);
        length += Describe(*m_record.ExceptionRecord, pszBuffer + length, room - length);
    }
    // length never exceeds room, so this index is inside the buffer; the next line also terminates
    // the last character.
    pszBuffer[length] = 0;
    pszBuffer[nMaxChars - 1] = 0;
}
