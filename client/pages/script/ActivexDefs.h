#pragma once

// Ids, names and texts of the pages' script object (LumapostActivex).

#include <cstdint>

// The class.
inline constexpr char LUMAPOSTACTIVEX_CLASS[] = "LumapostActivex";
inline constexpr char LUMAPOSTACTIVEX_CLSID[] = "{31F71F6E-0598-442C-8C45-426B6569BAB8}";
inline constexpr char LUMAPOSTACTIVEX_PROGID[] = "ZQNClient.LumapostActivex.1";
inline constexpr char LUMAPOSTACTIVEX_PROGID_INDEPENDENT[] = "ZQNClient.LumapostActivex";

// Interfaces the object has: IObjectSafety answers for these.
inline constexpr char IID_IUNKNOWN[] = "{00000000-0000-0000-C000-000000000046}";
inline constexpr char IID_IDISPATCH[] = "{00020400-0000-0000-C000-000000000046}";
inline constexpr char IID_ILUMAPOSTACTIVEX[] = "{8B4C0855-1D6A-4FC8-BA4E-1AA8148C3D00}";
inline constexpr char IID_ICONNECTIONPOINTCONTAINER[] = "{B196B284-BAB4-101A-B69C-00AA00341D07}";
inline constexpr char IID_IOBJECTSAFETY[] = "{CB5BDC81-93C1-11CF-8F20-00805F2CD064}";

// Object safety options.
inline constexpr std::uint32_t INTERFACESAFE_FOR_UNTRUSTED_CALLER = 0x1;
inline constexpr std::uint32_t INTERFACESAFE_FOR_UNTRUSTED_DATA = 0x2;
inline constexpr std::uint32_t ACTIVEX_SUPPORTED_SAFETY = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;

// On the bus.
inline constexpr char LUMAPOSTACTIVEX_IFACE[] = "com.norvale.ZQNClient.ILumapostActivex";
inline constexpr char OBJECTSAFETY_IFACE[] = "com.norvale.ZQNClient.IObjectSafety";
inline constexpr char LUMAPOSTACTIVEX_XML[] = ":/dbus/com.norvale.ZQNClient.LumapostActivex.xml";

// app_name and app_version.
inline constexpr char LUMAPOSTACTIVEX_APP_NAME[] = "Lumapost";
inline constexpr char LUMAPOSTACTIVEX_APP_VERSION[] = "1.1";

// AddTaskByXML's paper document.
inline constexpr char16_t PAPER_XPATH[] = u"/paper";
inline constexpr char16_t PAPER_PUBLISHER_NAME[] = u"publisherName";
inline constexpr char16_t PAPER_PUBLISHER_ID[] = u"publisherID";
inline constexpr char16_t PAPER_PAPER_NAME[] = u"paperName";
inline constexpr char16_t PAPER_PAPER_ID[] = u"paperID";
inline constexpr char16_t PAPER_FILES_XPATH[] = u"fileList/file";
inline constexpr char16_t PAPER_FILE_DATE[] = u"date";
inline constexpr char16_t PAPER_FILE_URL[] = u"URL";
inline constexpr char16_t PAPER_FILE_PREVIEW[] = u"previewImg";
// The value of an element the document lacks.
inline constexpr char16_t PAPER_ABSENT_TEXT[] = u" ";

// GetUserInfo: the attribute only the home publisher's own pages get.
inline constexpr char ACTIVEX_AUTHCODE_ATTRIBUTE[] = "authenticcode";
