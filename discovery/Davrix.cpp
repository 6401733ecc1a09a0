// The library around the control: its application object, object map, registry script and
// entry points.
#include "discovery/DavrixCtrl.h"
#include "discovery/DavrixResources.h"

namespace {

// Registry script 103.
const char kDavrixCtrlRgs[] = R"(HKCR
{
	Davrix.DavrixCtrl.1 = s 'DavrixCtrl Class'
	{
		CLSID = s ')" DAVRIX_CLSID_TEXT R"('
	}
	Davrix.DavrixCtrl = s 'DavrixCtrl Class'
	{
		CLSID = s ')" DAVRIX_CLSID_TEXT R"('
		CurVer = s 'Davrix.DavrixCtrl.1'
	}
	NoRemove CLSID
	{
		ForceRemove )" DAVRIX_CLSID_TEXT R"( = s 'DavrixCtrl Class'
		{
			ProgID = s 'Davrix.DavrixCtrl.1'
			VersionIndependentProgID = s 'Davrix.DavrixCtrl'
			ForceRemove 'Programmable'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Apartment'
			}
			ForceRemove 'Control'
			ForceRemove 'Insertable'
			ForceRemove 'ToolboxBitmap32' = s '%MODULE%, 102'
			'MiscStatus' = s '0'
			{
			    '1' = s '131473'
			}
			'TypeLib' = s ')" DAVRIX_LIBID_TEXT R"('
			'Version' = s '1.0'
		}
	}
}
)";

// The application object: the module's object map and type library are the entry points
// below; the engine is left to the controls.
class CDavrixApp {
  public:
    const char* ProjectName() const { return "Davrix"; }
};

[[maybe_unused]] CDavrixApp theApp;

}  // namespace

VANTREL_COM_MODULE(kDavrixLib, VANTREL_COM_OBJECT(CLSID_DavrixCtrl, DavrixCtrl, kDavrixCtrlRgs))
