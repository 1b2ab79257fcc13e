// Test 4: the Norton Commander file-manager shell.
#include "banks/banks.hpp"
#include "terminal/cp866.hpp"

namespace kvizor::banks {

using namespace cp866_literals;
using testrun::Question;

// Holds the quiz on a DOS file manager as a compile-time constant: five questions, answered 2, 4,
// 1, 3 and 5 in turn. Some wrong options lie close to the right one, so their wording matters. In
// the fourth question options 3 and 4 both press F7 and differ in typing the directory's name; in
// the fifth, 3 and 5 both press Shift-F4 and differ in typing the file's name. The second question
// takes two strings, so its right label, 4, is the sixth string, whereas label 1 of the third
// question is the second string.
constexpr TestBank kTest4Bank{
    .background = 6,   // brown
    .textColour = 14,  // yellow
    .title = "Тест по информатике. Norton Commander."_cp866,
    .questions = {{
        Question{2,
                 {
                     "Вопрос №1. Что такое Norton Commander?"_cp866,
                     "1. Прикладная программа, предназначенная для создания файлов."_cp866,
                     "2. Популярная программная оболочка, предназначенная для работы с DOS."_cp866,
                     "3. Каталог NC на диске, в котором хранятся файлы."_cp866,
                     "4. Операционная системная оболочка для работы с Windows."_cp866,
                     "5. Две панели с каталогами и файлами, изображенные на экране монитора."_cp866,
                 }},
        Question{4,
                 {
                     "Вопрос №2. Какая клавиша позволяет производить копирование файлов"_cp866,
                     "и каталогов в Norton Commander?"_cp866,
                     "1. F9."_cp866,
                     "2. F7."_cp866,
                     "3. F1."_cp866,
                     "4. F5."_cp866,
                     "5. F2."_cp866,
                 }},
        Question{1,
                 {
                     "Вопрос №3. Как произвести смену диска в Norton Commander?"_cp866,
                     "1. Комбинацией клавиш Alt-F1 или Alt-F2."_cp866,
                     "2. Комбинацией клавиш Ctrl-F1 или Ctrl-F2."_cp866,
                     "3. Комбинацией клавиш Shift-F1 или Shift-F2."_cp866,
                     "4. Комбинацией клавиш Alt-F3 или Alt-F4."_cp866,
                     "5. Комбинацией клавиш Alt-Tab или Alt-Esc."_cp866,
                 }},
        Question{3,
                 {
                     "Вопрос №4. Как создать каталог в Norton Commander?"_cp866,
                     "1. Нажать клавишу F3, ввести имя каталога и нажать Enter."_cp866,
                     "2. Нажать клавишу F4, ввести имя каталога и нажать Enter."_cp866,
                     "3. Нажать клавишу F7, ввести имя каталога и нажать Enter."_cp866,
                     "4. Нажать клавишу F7, затем нажать Enter."_cp866,
                     "5. Нажать клавишу F2."_cp866,
                 }},
        Question{5,
                 {
                     "Вопрос №5. Как создать текстовый файл в Norton Commander?"_cp866,
                     "1. Нажать комбинацию клавиш Ctrl-F4, ввести имя файла и нажать Enter."_cp866,
                     "2. Нажать комбинацию клавиш Alt-Shift, ввести имя файла и Enter."_cp866,
                     "3. Нажать комбинацию клавиш Shift-F4, и нажать Enter."_cp866,
                     "4. Нажать комбинацию клавиш Alt-F4, ввести имя файла и Enter."_cp866,
                     "5. Нажать комбинацию клавиш Shift-F4, ввести имя файла и нажать Enter."_cp866,
                 }},
    }},
};

// Gives the bank the external linkage that the constexpr object above lacks, by matching the
// extern declaration in banks.hpp. If kTest4 were renamed here alone, the file would still
// compile, but the new const would be local to it and a use of the old name would fail at link
// time.
const TestBank kTest4 = kTest4Bank;

}  // namespace kvizor::banks
